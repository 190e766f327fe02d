// The standard text channels: buffered byte output on the standard handles,
// each line handed to the platform at its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace copylaunch {

// A failure that no phase catches: it ends the run with the report on
// standard error and exit code 217.
struct RaisedFailure {
  std::string kind;
  std::string message;
  // The raising address first, then the return addresses that led to it.
  std::vector<std::uintptr_t> addresses;
};

inline constexpr std::string_view InputOutputFailureKind = "InputOutputFailure";
inline constexpr std::string_view OutOfMemoryFailureKind = "OutOfMemoryFailure";
inline constexpr std::string_view UnexpectedFailureKind = "UnexpectedFailure";
inline constexpr int DiskFullWriteError = 101;

// Captures the raising address and up to 16 return addresses above it.
std::vector<std::uintptr_t> CaptureRaisingAddresses(Platform& platform);

class StandardChannels {
 public:
  static constexpr std::size_t BufferSize = 256;

  explicit StandardChannels(Platform& platform) : platform_(platform) {}

  // Writes the text and CR LF on standard output and hands it on at once;
  // raises a RaisedFailure ("Disk Full") when the line cannot be written.
  void WriteStatusLine(std::string_view text);
  // The same on standard error, for the failure reports.
  void WriteErrorLine(std::string_view text);
  // Hands on whatever either channel still holds.
  void HandOnBoth();

  Platform& platform() { return platform_; }

 private:
  struct Channel {
    StandardStream stream;
    std::array<char, BufferSize> buffer{};
    std::size_t gathered = 0;
  };

  void WriteLine(Channel& channel, std::string_view text);
  void Append(Channel& channel, char byte);
  void HandOn(Channel& channel);
  void TestWriteError();

  Platform& platform_;
  Channel output_{StandardStream::Output};
  Channel error_{StandardStream::Error};
  int write_error_ = 0;
};

}  // namespace copylaunch
