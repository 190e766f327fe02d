// SPDX-License-Identifier: MIT
// The file calls: existence, deletion and identity by path, the source opened,
// measured and read, and the destination created at its path, written,
// flushed and held open until it is launched.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/platform.h"
#include "platform/windows/path_rules.h"
#include "platform/windows/system.h"

namespace copylaunch::windows_platform {

// The file calls of the platform, with their contracts in platform.h. Every
// path is widened in the code page the process started with.
class Files {
 public:
  explicit Files(std::uint32_t code_page) : code_page_(code_page) {}

  bool FileExistsAsFile(const PathText& path);
  bool RemoveFile(const PathText& path);
  IdentityAnswer IdentifyFile(const PathText& path, FileIdentity& identity);
  IdentityAnswer IdentifyEntry(const PathText& path, FileIdentity& identity);
  bool OpenSourceFile(const PathText& path, SourceFile& source);
  bool MeasureFileLength(FileHandle handle, std::int64_t& length);
  bool ReadFilePart(FileHandle handle, char* into, std::uint32_t count,
                    std::uint32_t& done);
  bool CreateDestinationFile(const PathText& path, FileHandle& handle);
  bool WriteFilePart(FileHandle handle, const char* from, std::uint32_t count,
                     std::uint32_t& done);
  bool KeepDestinationFile(FileHandle handle, const PathText& path);
  bool CloseFile(FileHandle handle);
  // Closes the hold that KeepDestinationFile left on the kept destination,
  // if one is open: once the launch has returned, or at the process end.
  void ReleaseKeptDestination();

 private:
  void HoldKeptDestination(const PathText& path);
  IdentityAnswer Identify(const PathText& path, DWORD flags,
                          FileIdentity& identity);
  std::optional<WidePath> Widen(const PathText& path);

  std::uint32_t code_page_;
  HANDLE kept_ = INVALID_HANDLE_VALUE;
};

}  // namespace copylaunch::windows_platform
