// SPDX-License-Identifier: MIT
// The tool with a clock on the calls of the copy, built for the benchmark
// only; the tool itself prints nothing extra. When the run ends it writes how
// long each phase took to the file named by COPYLAUNCH_PHASE_FILE, one
// "phase seconds" line each.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "phases.h"
#include "platform/platform.h"
#include "run/run_sequence.h"

namespace copylaunch {
namespace {

// Seconds as a double from the monotonic clock, which setting the wall clock does not move. The
// value counts from an arbitrary point, so just the difference of two readings means anything.
double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) * 1e-9;
}

// Times a call and adds its time to the phase.
class Clock {
 public:
  // The total is held by reference, so the array element behind it must outlive the Clock. The
  // time starts when the object is built, so it has to stand before the call it measures.
  explicit Clock(double& total) : total_(total), start_(Now()) {}
  // Adds rather than assigns, so a phase entered many times sums up: three reads of 0.01 s give
  // 0.03 s. In the methods below the destructor runs after the return value has been computed, so
  // the forwarded call lies wholly inside the span.
  ~Clock() { total_ += Now() - start_; }
  // A copy would add nearly the same span to the phase a second time when it is destroyed.
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

 private:
  double& total_;
  double start_;
};

// Stands between the run sequence and the real platform and passes each call on with its arguments
// and answer unchanged. Calls forwarded without a Clock still count in the whole run, so RunPhases
// in the driver finds their time in what is left after subtracting the named phases.
class TimedPlatform final : public Platform {
 public:
  // The whole run is counted from here, before RunProcess makes its first call.
  explicit TimedPlatform(Platform& inner) : inner_(inner), start_(Now()) {}

  void FetchStandardHandles() override { inner_.FetchStandardHandles(); }
  CommandLineBytes FetchCommandLine() override {
    return inner_.FetchCommandLine();
  }
  std::string ModuleFileName() override { return inner_.ModuleFileName(); }
  bool WriteStandard(StandardStream stream, const char* bytes,
                     std::size_t count) override {
    return inner_.WriteStandard(stream, bytes, count);
  }
  bool ShowsNotesOnStandardError() override {
    return inner_.ShowsNotesOnStandardError();
  }
  bool StandardErrorIsTerminal() override {
    return inner_.StandardErrorIsTerminal();
  }
  std::uint64_t MonotonicMilliseconds() override {
    return inner_.MonotonicMilliseconds();
  }
  FailureCause TakeFailureCause(const PathText& source,
                                const PathText& destination) override {
    return inner_.TakeFailureCause(source, destination);
  }
  bool FileExistsAsFile(const PathText& path) override {
    // The existence test and both identity calls share this phase, so its figure is their sum.
    Clock clock(seconds_[Check]);
    return inner_.FileExistsAsFile(path);
  }
  RemovalAnswer RemoveFile(const PathText& path) override {
    Clock clock(seconds_[Delete]);
    return inner_.RemoveFile(path);
  }
  // Not clocked: time spent waiting belongs to no phase and shows up in the driver's remainder.
  void PauseMilliseconds(std::uint32_t milliseconds) override {
    inner_.PauseMilliseconds(milliseconds);
  }
  IdentityAnswer IdentifyFile(const PathText& path,
                              FileIdentity& identity) override {
    Clock clock(seconds_[Check]);
    return inner_.IdentifyFile(path, identity);
  }
  IdentityAnswer IdentifyEntry(const PathText& path,
                               FileIdentity& identity) override {
    Clock clock(seconds_[Check]);
    return inner_.IdentifyEntry(path, identity);
  }
  bool OpenSourceFile(const PathText& path, SourceFile& source) override {
    Clock clock(seconds_[Open]);
    const bool opened = inner_.OpenSourceFile(path, source);
    // Remembered so that CloseFile can tell the source from a destination. A failed open leaves
    // the earlier value, since the handle then need not mean anything.
    if (opened) source_ = source.handle;
    return opened;
  }
  bool MeasureFileLength(FileHandle handle, std::int64_t& length) override {
    Clock clock(seconds_[Measure]);
    return inner_.MeasureFileLength(handle, length);
  }
  bool ReadFilePart(FileHandle handle, char* into, std::uint32_t count,
                    std::uint32_t& done) override {
    Clock clock(seconds_[Read]);
    return inner_.ReadFilePart(handle, into, count, done);
  }
  bool CreateDestinationFile(const PathText& path, FilePermissions permissions,
                             FileHandle& handle) override {
    Clock clock(seconds_[Create]);
    return inner_.CreateDestinationFile(path, permissions, handle);
  }
  bool WriteFilePart(FileHandle handle, const char* from, std::uint32_t count,
                     std::uint32_t& done) override {
    Clock clock(seconds_[Write]);
    return inner_.WriteFilePart(handle, from, count, done);
  }
  bool KeepDestinationFile(FileHandle handle, const PathText& path) override {
    // Shares its phase with the plain closing of a destination in CloseFile, so the figure covers
    // whichever way the file is finished.
    Clock clock(seconds_[CloseDestination]);
    return inner_.KeepDestinationFile(handle, path);
  }
  CopyAnswer CopyWholeFile(FileHandle source, std::int64_t length,
                           const PathText& path, FilePermissions permissions,
                           CopyProgress* progress) override {
    // A copy made through this one call is charged here as a whole, with no split into reading and
    // writing.
    Clock clock(seconds_[Share]);
    return inner_.CopyWholeFile(source, length, path, permissions, progress);
  }
  bool CloseFile(FileHandle handle) override {
    // The phase is picked by comparing with source_, so this must come before the line that resets
    // it. Any handle other than the remembered source counts as a destination.
    Clock clock(seconds_[handle == source_ ? CloseSource : CloseDestination]);
    // The system may give a closed descriptor's number to the next file opened. If the source was
    // 3 and the destination then became 3 too, its closing would be booked as close-source without
    // this reset.
    if (handle == source_) source_ = -1;
    return inner_.CloseFile(handle);
  }
  std::uint32_t LargestTransferCount() override {
    return inner_.LargestTransferCount();
  }
  char* MapBuffer(std::int64_t capacity) override {
    Clock clock(seconds_[Allocate]);
    return inner_.MapBuffer(capacity);
  }
  bool DiscardBufferPages(char* block, std::int64_t offset,
                          std::int64_t count) override {
    Clock clock(seconds_[GiveBack]);
    return inner_.DiscardBufferPages(block, offset, count);
  }
  void UnmapBuffer(char* block, std::int64_t capacity) override {
    Clock clock(seconds_[Release]);
    inner_.UnmapBuffer(block, capacity);
  }
  bool LaunchFile(const PathText& path) override {
    Clock clock(seconds_[Launch]);
    return inner_.LaunchFile(path);
  }
  int CaptureReturnAddresses(std::uintptr_t* into, int most) override {
    return inner_.CaptureReturnAddresses(into, most);
  }
  // The phases are written here and nowhere else, and before the inner call, which ends the
  // process. A run that returned from RunProcess without coming through here would leave no phase
  // file.
  void EndProcess(std::uint32_t status) override {
    // Taken before the file is opened, so writing the figures is not part of the whole run.
    seconds_[Whole] = Now() - start_;
    const char* name = std::getenv("COPYLAUNCH_PHASE_FILE");
    // With the variable unset or the file not to be opened, the figures are dropped and the run
    // still ends with its own status. Truncating keeps lines of an earlier run from surviving.
    const int fd =
        name != nullptr
            ? open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
            : -1;
    if (fd >= 0) {
      for (int phase = 0; phase < PhaseCount; ++phase) {
        // The driver reads each line back as one word and one number, so a phase name must not
        // contain a space. Six decimals keep microseconds.
        dprintf(fd, "%s %.6f\n", PhaseNames[phase], seconds_[phase]);
      }
      close(fd);
    }
    inner_.EndProcess(status);
  }

 private:
  Platform& inner_;
  double start_;
  // Starts at zero, so a phase the run never enters is still written, as 0.000000.
  double seconds_[PhaseCount] = {};
  // No open descriptor is negative, so -1 matches no real handle while no source is open.
  FileHandle source_ = -1;
};

}  // namespace
}  // namespace copylaunch

int main(int argc, char** argv) {
  // The wrapper keeps a reference to the system platform, which therefore has to live as long as
  // the wrapper does.
  static copylaunch::TimedPlatform platform(
      copylaunch::SystemPlatform(argc, argv));
  return static_cast<int>(copylaunch::RunProcess(platform));
}
