// SPDX-License-Identifier: MIT
// The platform on Windows: the Platform class, whose calls go to the files
// beside this one (files, memory, opener); the process's own calls are here.

#include "platform/platform.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "platform/windows/call_rules.h"
#include "platform/windows/failure_record.h"
#include "platform/windows/files.h"
#include "platform/windows/memory.h"
#include "platform/windows/opener.h"
#include "platform/windows/start.h"
#include "platform/windows/system.h"

// The tool's own image, where the loader put it; the linker names it.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" const char __ImageBase[];

// The C runtime's start-up is not to expand wildcards in the arguments: the
// tool splits GetCommandLineA itself.
extern "C" {
int _dowildcard = 0;
}

namespace copylaunch {
namespace {

using windows_platform::Files;

constexpr DWORD ModuleFileNameLimit = 260;

class WindowsPlatform final : public Platform {
 public:
  // The code page is read before the standard handles are fetched, as the
  // start-up of the process orders it, and every path is converted from it.
  WindowsPlatform() : code_page_(GetACP()), files_(code_page_) {}

  void FetchStandardHandles() override {
    // Standard input is never read; it is fetched all the same, first, as
    // the start-up of a console program takes its three handles in order.
    GetStdHandle(STD_INPUT_HANDLE);
    output_ = GetStdHandle(STD_OUTPUT_HANDLE);
    error_ = GetStdHandle(STD_ERROR_HANDLE);
  }

  CommandLineBytes FetchCommandLine() override {
    const char* line = GetCommandLineA();
    return CommandLineBytes{true, line != nullptr ? line : "", {}, true};
  }

  std::string ModuleFileName() override {
    char name[ModuleFileNameLimit + 1];
    const DWORD length = GetModuleFileNameA(nullptr, name, ModuleFileNameLimit);
    name[length] = '\0';
    return std::string(name, length);
  }

  bool WriteStandard(StandardStream stream, const char* bytes,
                     std::size_t count) override {
    const HANDLE handle = stream == StandardStream::Output ? output_ : error_;
    DWORD written = 0;
    if (!WriteFile(handle, bytes, static_cast<DWORD>(count), &written,
                   nullptr)) {
      return false;
    }
    if (written == count) return true;
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) &&
           windows_platform::ConsoleCountsWholeWrite(GetConsoleOutputCP());
  }

  bool ShowsNotesOnStandardError() override {
    DWORD mode = 0;
    return GetConsoleMode(error_, &mode) != 0;
  }
  bool StandardErrorIsTerminal() override {
    return ShowsNotesOnStandardError();
  }
  std::uint64_t MonotonicMilliseconds() override { return GetTickCount64(); }
  FailureCause TakeFailureCause(const PathText& source,
                                const PathText& destination) override {
    return windows_platform::TakeRecordedFailure(source, destination,
                                                 code_page_);
  }

  bool FileExistsAsFile(const PathText& path) override {
    return files_.FileExistsAsFile(path);
  }
  RemovalAnswer RemoveFile(const PathText& path) override {
    return files_.RemoveFile(path) ? RemovalAnswer::Cleared
                                   : RemovalAnswer::Refused;
  }

  void PauseMilliseconds(std::uint32_t milliseconds) override {
    Sleep(milliseconds);
  }

  IdentityAnswer IdentifyFile(const PathText& path,
                              FileIdentity& identity) override {
    return files_.IdentifyFile(path, identity);
  }
  IdentityAnswer IdentifyEntry(const PathText& path,
                               FileIdentity& identity) override {
    return files_.IdentifyEntry(path, identity);
  }
  bool OpenSourceFile(const PathText& path, SourceFile& source) override {
    return files_.OpenSourceFile(path, source);
  }
  bool MeasureFileLength(FileHandle handle, std::int64_t& length) override {
    return files_.MeasureFileLength(handle, length);
  }
  bool ReadFilePart(FileHandle handle, char* into, std::uint32_t count,
                    std::uint32_t& done) override {
    return files_.ReadFilePart(handle, into, count, done);
  }
  bool CreateDestinationFile(const PathText& path, FilePermissions,
                             FileHandle& handle) override {
    return files_.CreateDestinationFile(path, handle);
  }
  bool WriteFilePart(FileHandle handle, const char* from, std::uint32_t count,
                     std::uint32_t& done) override {
    return files_.WriteFilePart(handle, from, count, done);
  }
  // The destination was made at its path, so keeping it is flushing and
  // closing it, with a hold on it left open for the launch.
  bool KeepDestinationFile(FileHandle handle, const PathText& path) override {
    return files_.KeepDestinationFile(handle, path);
  }
  // The copy is made with the file calls alone.
  CopyAnswer CopyWholeFile(FileHandle, std::int64_t, const PathText&,
                           FilePermissions, CopyProgress*) override {
    return CopyAnswer::NotOffered;
  }
  bool CloseFile(FileHandle handle) override {
    return files_.CloseFile(handle);
  }
  std::uint32_t LargestTransferCount() override { return 0xFFFFFFFF; }

  char* MapBuffer(std::int64_t capacity) override {
    return windows_platform::MapBuffer(capacity);
  }
  bool DiscardBufferPages(char* buffer, std::int64_t offset,
                          std::int64_t count) override {
    return windows_platform::DiscardBufferPages(buffer, offset, count);
  }
  void UnmapBuffer(char* buffer, std::int64_t capacity) override {
    windows_platform::UnmapBuffer(buffer, capacity);
  }

  bool LaunchFile(const PathText& path) override {
    const bool accepted = windows_platform::LaunchFile(path);
    files_.ReleaseKeptDestination();
    return accepted;
  }

  int CaptureReturnAddresses(std::uintptr_t* into, int most) override {
    if (most <= 0) return 0;
    // Skip this function's own frame.
    const int captured = RtlCaptureStackBackTrace(
        1, static_cast<DWORD>(most), reinterpret_cast<void**>(into), nullptr);
    // The walk can run on past the thread's first frame (Wine's does); a
    // return address of 0 is where the calls that led here end.
    int count = captured;
    for (int i = 0; i < captured; ++i) {
      if (into[i] == 0) {
        count = i;
        break;
      }
    }
    // Addresses in the tool's own image as the linker placed it (at
    // COPYLAUNCH_IMAGE_BASE, which the build links it at), the same on every
    // run and what the linker's map resolves; others stay as they are.
    const auto loaded = reinterpret_cast<std::uintptr_t>(__ImageBase);
    IMAGE_DOS_HEADER dos_header{};
    std::memcpy(&dos_header, __ImageBase, sizeof dos_header);
    IMAGE_NT_HEADERS headers{};
    std::memcpy(&headers, __ImageBase + dos_header.e_lfanew, sizeof headers);
    const std::uintptr_t size = headers.OptionalHeader.SizeOfImage;
    for (int i = 0; i < count; ++i) {
      if (into[i] - loaded < size) {
        into[i] = into[i] - loaded + std::uintptr_t{COPYLAUNCH_IMAGE_BASE};
      }
    }
    return count;
  }

  // A run that never reached the launch (a status line that could not be
  // written) lets go of the kept destination here.
  void EndProcess(std::uint32_t status) override {
    files_.ReleaseKeptDestination();
    ExitProcess(status);
  }

 private:
  const std::uint32_t code_page_;
  Files files_;
  HANDLE output_ = nullptr;
  HANDLE error_ = nullptr;
};

}  // namespace

// Built in place by the process entry, once, and never destroyed (the run
// ends in ExitProcess): a function-local static takes a thread-safe guard,
// whose first use allocates through winpthreads before the start-up guard is
// in place, and crashes when that allocation fails.
namespace {
bool platform_made = false;
}  // namespace

Platform& SystemPlatform(int, char**) {
  alignas(
      WindowsPlatform) static unsigned char storage[sizeof(WindowsPlatform)];
  platform_made = true;
  return *new (storage) WindowsPlatform();
}

bool SystemPlatformMade() { return platform_made; }

}  // namespace copylaunch
