// SPDX-License-Identifier: MIT
// Memory for the copy buffers: mapped in one piece on huge-page boundaries.
#pragma once

#include <cstdint>

namespace copylaunch::linux_platform {

// The calls of the same names in platform.h.
char* MapBuffer(std::int64_t capacity);
void UnmapBuffer(char* buffer, std::int64_t capacity);

// A buffer that MapBuffer gave, unmapped when its owner goes; get() is
// nullptr when memory ran out.
class MappedBuffer {
 public:
  explicit MappedBuffer(std::int64_t capacity)
      : capacity_(capacity), memory_(MapBuffer(capacity)) {}
  ~MappedBuffer() {
    if (memory_ != nullptr) UnmapBuffer(memory_, capacity_);
  }
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;

  char* get() const { return memory_; }

 private:
  const std::int64_t capacity_;
  char* const memory_;
};

}  // namespace copylaunch::linux_platform
