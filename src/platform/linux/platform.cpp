// SPDX-License-Identifier: MIT
// The platform on Linux: the Platform class, whose calls go to the files
// beside this one (files, destination, copy, memory, opener); the process's
// own calls, and the pause between two deletion attempts, are here.

#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/linux/calls.h"
#include "platform/linux/copy.h"
#include "platform/linux/destination.h"
#include "platform/linux/failure_record.h"
#include "platform/linux/files.h"
#include "platform/linux/memory.h"
#include "platform/linux/opener.h"

// The tool's own ELF header, where the system loaded it; the linker names it.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" const char __ehdr_start[] __attribute__((visibility("hidden")));

namespace copylaunch {
namespace {

using linux_platform::Files;
using linux_platform::RetryWhileInterrupted;

// State of one stack walk, handed to StoreFrame through the unwinder's untyped pointer. The array
// belongs to the caller and has room for most addresses; skip counts the frames still to pass
// over, and count never exceeds most.
struct UnwindWalk {
  std::uintptr_t* into;
  int most;
  int skip;
  int count;
};

_Unwind_Reason_Code StoreFrame(_Unwind_Context* context, void* data) {
  auto* walk = static_cast<UnwindWalk*>(data);
  const std::uintptr_t address = _Unwind_GetIP(context);
  if (address == 0) return _URC_END_OF_STACK;
  if (walk->skip > 0) {
    --walk->skip;
    return _URC_NO_REASON;
  }
  // Checked before the store, so a walk deeper than the array stops at its last slot; with most at
  // 0 nothing is written.
  if (walk->count == walk->most) return _URC_END_OF_STACK;
  walk->into[walk->count++] = address;
  return _URC_NO_REASON;
}

// The tool's own image as loaded: its addresses and how far the system moved
// it from where the linker placed it.
struct LoadedImage {
  std::uintptr_t bias = 0;
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

// Finds the span of the loadable segments from the program headers in memory, then shifts it by
// the distance between where the header lies and where it was linked. Linked at 0 and loaded at
// 0x7000000, a last segment at 0x1000 of 0x500 bytes gives a high of 0x7001500.
LoadedImage OwnImage() {
  const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(__ehdr_start);
  const auto* segments =
      reinterpret_cast<const ElfW(Phdr)*>(__ehdr_start + header->e_phoff);
  std::uintptr_t linked_header = 0;
  std::uintptr_t low = std::numeric_limits<std::uintptr_t>::max();
  std::uintptr_t high = 0;
  for (std::size_t i = 0; i < header->e_phnum; ++i) {
    const ElfW(Phdr)& segment = segments[i];
    if (segment.p_type != PT_LOAD) continue;
    // The segment that maps file offset 0 holds the ELF header, so its linked address is the
    // header's own.
    if (segment.p_offset == 0) linked_header = segment.p_vaddr;
    low = std::min<std::uintptr_t>(low, segment.p_vaddr);
    high = std::max<std::uintptr_t>(high, segment.p_vaddr + segment.p_memsz);
  }
  // With no loadable segment low is still the largest value, and adding the bias could wrap; the
  // empty span makes the caller leave the addresses alone.
  if (high == 0) return {};
  const std::uintptr_t bias =
      reinterpret_cast<std::uintptr_t>(__ehdr_start) - linked_header;
  return {bias, low + bias, high + bias};
}

class LinuxPlatform final : public Platform {
 public:
  LinuxPlatform(int argc, char** argv) : argc_(argc), argv_(argv) {
    // A reader that has gone, or a file-size limit, must fail the write
    // rather than end the process.
    (void)signal(SIGPIPE, SIG_IGN);
    (void)signal(SIGXFSZ, SIG_IGN);
    // Ignored child ends, inherited from the caller, would let the system reap
    // the opener before its answer is read.
    (void)signal(SIGCHLD, SIG_DFL);
  }

  // Keeps files opened later from landing on descriptors 0 to 2, where output meant for a standard
  // stream would go into them. The slot is held read-only, so writes to it fail and WriteStandard
  // answers false.
  void FetchStandardHandles() override {
    for (int fd = 0; fd <= 2; ++fd) {
      if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
      const int held = open("/dev/null", O_RDONLY);
      // open gives the lowest free descriptor, normally fd itself on this upward pass, which must
      // then stay open; only a different one is moved and closed.
      if (held >= 0 && held != fd) {
        dup2(held, fd);
        close(held);
      }
    }
  }

  CommandLineBytes FetchCommandLine() override {
    CommandLineBytes bytes;
    bytes.arguments.assign(argv_, argv_ + argc_);
    return bytes;
  }

  std::string ModuleFileName() override {
    char name[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", name, sizeof name);
    // readlink cuts a long name without saying so and adds no NUL. A result that fills the buffer
    // may be cut, so argv[0] answers instead.
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof name) {
      return std::string(name, static_cast<std::size_t>(length));
    }
    if (argc_ == 0 || argv_[0] == nullptr) return std::string();
    return std::string(argv_[0]);
  }

  bool WriteStandard(StandardStream stream, const char* bytes,
                     std::size_t count) override {
    const int fd = stream == StandardStream::Output ? 1 : 2;
    const ssize_t written =
        RetryWhileInterrupted([&] { return write(fd, bytes, count); });
    // A short write is a failure, as the rest is not sent again: 60 of 100 bytes gives false.
    return written == static_cast<ssize_t>(count);
  }

  bool ShowsNotesOnStandardError() override { return true; }
  bool StandardErrorIsTerminal() override { return isatty(2) == 1; }
  std::uint64_t MonotonicMilliseconds() override {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
  }
  FailureCause TakeFailureCause(const PathText& source,
                                const PathText& destination) override {
    return linux_platform::TakeRecordedFailure(source, destination);
  }

  bool FileExistsAsFile(const PathText& path) override {
    return files_.FileExistsAsFile(path);
  }
  RemovalAnswer RemoveFile(const PathText& path) override {
    return files_.RemoveFile(path);
  }

  void PauseMilliseconds(std::uint32_t milliseconds) override {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    (void)RetryWhileInterrupted(
        [&] { return nanosleep(&remaining, &remaining); });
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
  // The memory copy's own calls, which the Linux tool never reaches: its
  // CopyWholeFile never answers NotOffered, and an empty file moves no bytes.
  // They refuse, so that a change that reached them fails the copy and shows
  // in the tests. WriteFilePart stays: the platform's own tests write
  // destinations through it.
  bool ReadFilePart(FileHandle /*handle*/, char* /*into*/,
                    std::uint32_t /*count*/, std::uint32_t& done) override {
    done = 0;
    return false;
  }
  bool CreateDestinationFile(const PathText& path, FilePermissions permissions,
                             FileHandle& handle) override {
    return destination_.Create(path, permissions, handle);
  }
  bool KeepDestinationFile(FileHandle handle, const PathText& path) override {
    return destination_.Keep(handle, path, files_.freeing());
  }
  CopyAnswer CopyWholeFile(FileHandle source, std::int64_t length,
                           const PathText& path, FilePermissions permissions,
                           CopyProgress* progress) override {
    return linux_platform::CopyWholeFile(destination_, files_.freeing(),
                                         static_cast<int>(source), length, path,
                                         permissions, progress);
  }
  bool WriteFilePart(FileHandle handle, const char* from, std::uint32_t count,
                     std::uint32_t& done) override {
    return files_.WriteFilePart(handle, from, count, done);
  }
  bool CloseFile(FileHandle handle) override {
    return destination_.Holds(handle) ? destination_.Discard()
                                      : files_.CloseFile(handle);
  }
  // Linux moves at most this much in one read or write call.
  std::uint32_t LargestTransferCount() override { return 0x7FFFF000; }

  char* MapBuffer(std::int64_t capacity) override {
    return linux_platform::MapBuffer(capacity);
  }
  // Never reached, as ReadFilePart: the pages stay as they were.
  bool DiscardBufferPages(char* /*buffer*/, std::int64_t /*offset*/,
                          std::int64_t /*count*/) override {
    return false;
  }
  void UnmapBuffer(char* buffer, std::int64_t capacity) override {
    linux_platform::UnmapBuffer(buffer, capacity);
  }

  bool LaunchFile(const PathText& path) override {
    // Closed once the start has answered.
    const linux_platform::Descriptor kept = destination_.TakeKept();
    return linux_platform::LaunchFile(path, kept.get());
  }

  int CaptureReturnAddresses(std::uintptr_t* into, int most) override {
    // Skip this function's own frame.
    UnwindWalk walk{into, most, 1, 0};
    _Unwind_Backtrace(StoreFrame, &walk);
    // Addresses in the tool's own code as the linker placed it, the same on
    // every run and what addr2line resolves; others stay as they are.
    const LoadedImage image = OwnImage();
    // With a bias of 0x7000000, 0x7001234 becomes 0x1234, while an address in a shared library
    // lies outside the span and is untouched.
    for (int i = 0; i < walk.count; ++i) {
      if (into[i] >= image.low && into[i] < image.high) into[i] -= image.bias;
    }
    return walk.count;
  }

  void EndProcess(std::uint32_t status) override {
    // Ends at once: no exit handlers or static destructors run and no stdio buffers are flushed.
    // The parent's wait sees only the low 8 bits, so 256 reads as 0.
    _exit(static_cast<int>(status));
  }

 private:
  int argc_;
  // Only the pointer is held, so the array must outlive the platform, as main's does.
  char** argv_;
  Files files_;
  linux_platform::Destination destination_;
};

}  // namespace

Platform& SystemPlatform(int argc, char** argv) {
  // Built on the first call, which also sets the signal handling; the arguments of later calls are
  // ignored.
  static LinuxPlatform platform(argc, argv);
  return platform;
}

}  // namespace copylaunch
