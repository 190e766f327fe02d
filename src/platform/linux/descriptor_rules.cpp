// SPDX-License-Identifier: MIT
#include "platform/linux/descriptor_rules.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace copylaunch::linux_platform {
namespace {

constexpr std::size_t LengthAt = 16;
constexpr std::size_t NameAt = 19;

// The number a name of /proc/self/fd gives: the decimal form of a
// descriptor, as the kernel writes it (no sign, no leading zero, at most the
// largest int). False for any other name.
bool DescriptorNumber(const char* name, std::size_t length,
                      int& descriptor) noexcept {
  if (length == 0 || (name[0] == '0' && length > 1)) return false;
  long long value = 0;
  for (std::size_t at = 0; at < length; ++at) {
    if (name[at] < '0' || name[at] > '9') return false;
    value = value * 10 + (name[at] - '0');
    if (value > INT_MAX) return false;
  }
  descriptor = static_cast<int>(value);
  return true;
}

}  // namespace

bool DirectoryEntries::NextDescriptor(int& descriptor) noexcept {
  while (!malformed_ && offset_ < length_) {
    const std::size_t left = length_ - offset_;
    const unsigned char* entry = buffer_ + offset_;
    std::uint16_t entry_length = 0;
    if (left < NameAt + 1) {
      malformed_ = true;
      break;
    }
    std::memcpy(&entry_length, entry + LengthAt, sizeof entry_length);
    if (entry_length < NameAt + 1 || entry_length > left) {
      malformed_ = true;
      break;
    }
    const char* name = reinterpret_cast<const char*>(entry + NameAt);
    const void* end = std::memchr(name, 0, entry_length - NameAt);
    if (end == nullptr) {
      malformed_ = true;
      break;
    }
    offset_ += entry_length;
    const auto name_length =
        static_cast<std::size_t>(static_cast<const char*>(end) - name);
    if (DescriptorNumber(name, name_length, descriptor)) return true;
  }
  return false;
}

}  // namespace copylaunch::linux_platform
