// SPDX-License-Identifier: MIT
// The Linux file calls on paths and open files: existence, identity, whether
// the old destination may be replaced, the source opened and measured, and a
// write and a close; and the Freeing of the old destination's storage.
#pragma once

#include <cstdint>

#include "platform/linux/freeing.h"
#include "platform/platform.h"

namespace copylaunch::linux_platform {

// The file calls of the platform, with their contracts in platform.h.
class Files {
 public:
  bool FileExistsAsFile(const PathText& path);
  RemovalAnswer RemoveFile(const PathText& path);
  IdentityAnswer IdentifyFile(const PathText& path, FileIdentity& identity);
  IdentityAnswer IdentifyEntry(const PathText& path, FileIdentity& identity);
  bool OpenSourceFile(const PathText& path, SourceFile& source);
  bool MeasureFileLength(FileHandle handle, std::int64_t& length);
  bool WriteFilePart(FileHandle handle, const char* from, std::uint32_t count,
                     std::uint32_t& done);
  bool CloseFile(FileHandle handle);

  Freeing& freeing() { return freeing_; }

 private:
  Freeing freeing_;
};

}  // namespace copylaunch::linux_platform
