// SPDX-License-Identifier: MIT
// An in-memory platform that records every call in order and can make any
// call fail or come up short.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace copylaunch::test_support {

struct FakeEntry {
  bool directory = false;
  std::string bytes;
  // When set, the file is this long without holding the bytes: reads and
  // writes move counts only, so lengths above 4 GiB cost no memory.
  std::int64_t virtual_length = -1;
  // Deletion attempts refused before one succeeds; -1 refuses them all.
  int refused_deletions = 0;
  // Every deletion refused in a way no wait changes (a read-only file
  // system, a mount point), after the refusals above.
  bool refused_for_good = false;
  // Found by the tests, as a share's stale cache of attributes shows a file
  // its server no longer has, while the identity calls find no such entry
  // and every deletion finds no file there and answers that the name is
  // gone; a file made at the path ends it.
  bool stale_find = false;
  bool refuse_open = false;
  // Opening it is refused as when no handle is left, no_handle_left set.
  bool no_handle_left = false;
  bool refuse_create = false;
  bool unmeasurable = false;
  std::uint64_t index = 0;  // 0: one of its own
  std::uint64_t link_count = 1;
  FilePermissions permissions = 0644;
  bool is_link = false;  // an entry that reaches another one
  std::string link_target;
  // A second name of that entry's file: the bytes, the index and the link
  // count are the file's, held there; only the name is this entry's own.
  std::string hard_link_of;
};

inline FakeEntry FileHolding(std::string bytes) {
  FakeEntry entry;
  entry.bytes = std::move(bytes);
  return entry;
}

inline FakeEntry Directory() {
  FakeEntry entry;
  entry.directory = true;
  return entry;
}

struct FakeCall {
  std::string name;
  std::string argument;  // the path, or the path of the handle
  std::int64_t count = 0;
  std::string Text() const;
};

enum class Fault { None, Fail, ShortByOne, Nothing };

// The calls that a fault turns into the platform's failing answer, and of
// them those that move bytes and can also come up short or move nothing. The
// call-fault sweep tries each in turn and fails when one is never made, so a
// seam call that is renamed or added is named here too.
inline const std::set<std::string> CallsThatCanFail = {
    "ModuleFileName",   "WriteStandard",
    "FileExistsAsFile", "RemoveFile",
    "IdentifyFile",     "IdentifyEntry",
    "OpenSourceFile",   "MeasureFileLength",
    "ReadFilePart",     "CreateDestinationFile",
    "WriteFilePart",    "KeepDestinationFile",
    "CloseFile",        "CopyWholeFile",
    "MapBuffer",        "DiscardBufferPages",
    "LaunchFile",
};
inline const std::set<std::string> CallsThatCanComeUpShort = {
    "ReadFilePart", "WriteFilePart", "WriteStandard"};

// Held while the fake keeps its own records: a test that makes memory run out
// at a chosen allocation passes over the fake's, which a real platform does
// not make.
class RecordingHold {
 public:
  RecordingHold() { ++depth_; }
  ~RecordingHold() { --depth_; }
  RecordingHold(const RecordingHold&) = delete;
  RecordingHold& operator=(const RecordingHold&) = delete;
  static bool Held() { return depth_ > 0; }

 private:
  static inline int depth_ = 0;
};

// A call as the fake recorded it: the fault it is to take, and the hold for
// as long as the call runs. Kept in a local for the whole call, never used
// as a temporary.
class [[nodiscard]] RecordedCall {
 public:
  explicit RecordedCall(Fault fault) : fault_(fault) {}
  Fault fault() const& { return fault_; }
  Fault fault() const&& = delete;

 private:
  RecordingHold hold_;
  Fault fault_;
};

class FakePlatform : public Platform {
 public:
  FakePlatform();
  // Fails the running test for each misuse recorded.
  ~FakePlatform() override;
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // The command line as the Windows build receives it, split above the seam,
  // where "/?" asks for help.
  void SetCommandLine(std::string line);
  // The arguments as a POSIX build receives them.
  void SetArguments(std::vector<std::string> arguments);

  std::map<std::string, FakeEntry> files;
  // Other spellings of a path ("dir/./name", a short name): every call on the
  // key acts on the entry of the value, as the file system would resolve it.
  std::map<std::string, std::string> spellings;
  std::vector<FakeCall> calls;
  std::string output;
  std::string error;
  bool open_accepted = true;
  // Standard error shows notes for a person, as on Linux and at a Windows
  // console; false stands for a Windows caller that captures it.
  bool notes_on_standard_error = true;
  // Standard error is a terminal, where progress lines are drawn.
  bool standard_error_terminal = false;
  // What MonotonicMilliseconds answers; each pause moves it on.
  std::uint64_t clock_milliseconds = 0;
  // The platform's own copy tells its progress at these times (the clock
  // set to each) of these totals of bytes, before it makes the file.
  std::vector<std::pair<std::uint64_t, std::int64_t>> copy_reports;
  // Recorded as the cause of every refused deletion, when it has an action,
  // as a platform records what holds the file.
  FailureCause refusal_cause;
  // The cause TakeFailureCause gives next: every call that takes a fault
  // records "cannot NAME" on its argument, as a platform records the call
  // that failed; a test may set one itself.
  FailureCause recorded_cause;
  // A destination being written stays unnamed until it is kept, as on a
  // system that writes it under a temporary name; otherwise it is made at
  // its path and stands there from the start.
  bool destination_named_on_keeping = false;
  // The platform copies a whole file itself (a clone, or a stream in
  // bounded memory).
  bool own_copy = false;
  std::uint32_t largest_transfer = 0xFFFFFFFF;
  std::int64_t memory_limit = std::int64_t{1} << 40;
  int captured_addresses = 3;
  bool ended = false;
  std::uint32_t end_status = 0xFFFFFFFF;

  // Decides, for each call as it is made, whether it fails or comes up short.
  std::function<Fault(const FakeCall&, std::size_t position)> fault;
  // Runs after each call is recorded, before it acts: lets a test change the
  // files meanwhile, as another process would.
  std::function<void(const FakeCall&, std::size_t position)> before_call;

  // Makes the call at that position in the log take the fault.
  void FaultAt(std::size_t position, Fault kind);
  // Makes every call of that name take the fault.
  void FaultEvery(std::string name, Fault kind);

  std::vector<std::string> CallTexts() const;
  std::vector<std::string> CallNames() const;
  std::size_t CountOf(const std::string& name) const;
  std::size_t OpenFileCount() const { return handles_.size(); }
  // The file the path reaches, spellings and links resolved; nullptr when it
  // reaches none.
  const FakeEntry* Reached(const PathText& path) const;
  std::map<const char*, std::int64_t> mapped_buffers;
  // Pages discarded, as offset and count; their bytes are overwritten, so
  // anything that reads them again carries the mark into a file.
  std::vector<std::pair<std::int64_t, std::int64_t>> discarded_pages;
  // Calls the seam's contracts do not allow, each as one sentence: a handle
  // that is not open, or one used against the way it was opened (a read of
  // a destination, a write or a keep of a source). Such a call answers as a
  // failure and never throws, so that the copy's guard cannot hide it; each
  // one fails the test when the fake goes.
  std::vector<std::string> misuses;

  void FetchStandardHandles() override;
  CommandLineBytes FetchCommandLine() override;
  std::string ModuleFileName() override;
  bool WriteStandard(StandardStream stream, const char* bytes,
                     std::size_t count) override;
  bool ShowsNotesOnStandardError() override;
  bool StandardErrorIsTerminal() override;
  std::uint64_t MonotonicMilliseconds() override;
  FailureCause TakeFailureCause(const PathText& source,
                                const PathText& destination) override;
  bool FileExistsAsFile(const PathText& path) override;
  RemovalAnswer RemoveFile(const PathText& path) override;
  void PauseMilliseconds(std::uint32_t milliseconds) override;
  IdentityAnswer IdentifyFile(const PathText& path,
                              FileIdentity& identity) override;
  IdentityAnswer IdentifyEntry(const PathText& path,
                               FileIdentity& identity) override;
  bool OpenSourceFile(const PathText& path, SourceFile& source) override;
  bool MeasureFileLength(FileHandle handle, std::int64_t& length) override;
  bool ReadFilePart(FileHandle handle, char* into, std::uint32_t count,
                    std::uint32_t& done) override;
  bool CreateDestinationFile(const PathText& path, FilePermissions permissions,
                             FileHandle& handle) override;
  bool WriteFilePart(FileHandle handle, const char* from, std::uint32_t count,
                     std::uint32_t& done) override;
  bool KeepDestinationFile(FileHandle handle, const PathText& path) override;
  CopyAnswer CopyWholeFile(FileHandle source, std::int64_t length,
                           const PathText& path, FilePermissions permissions,
                           CopyProgress* progress) override;
  bool CloseFile(FileHandle handle) override;
  std::uint32_t LargestTransferCount() override;
  char* MapBuffer(std::int64_t capacity) override;
  bool DiscardBufferPages(char* buffer, std::int64_t offset,
                          std::int64_t count) override;
  void UnmapBuffer(char* buffer, std::int64_t capacity) override;
  bool LaunchFile(const PathText& path) override;
  int CaptureReturnAddresses(std::uintptr_t* into, int most) override;
  void EndProcess(std::uint32_t status) override;

 private:
  struct OpenFile {
    std::string path;
    bool writing = false;
    std::int64_t position = 0;
    bool unnamed = false;  // a destination that stays unnamed until kept
  };

  enum class Use { Reading, Writing, Either };
  // The open file of the handle, or nullptr with the misuse recorded.
  OpenFile* Opened(std::string_view call, FileHandle handle, Use use);
  // Logs the call, its argument made of the parts, and decides its fault.
  RecordedCall Record(std::string_view name,
                      std::initializer_list<std::string_view> argument = {},
                      std::int64_t count = 0);
  FakeEntry* Reach(const PathText& path);
  // The entry an open file reads or writes.
  FakeEntry* EntryOf(FileHandle handle);
  // Whether a new file can be made at the path: a directory holds it and no
  // directory or refusing entry stands there.
  bool CanMakeFileAt(const PathText& path);
  std::string Spelled(const PathText& path) const;
  IdentityAnswer Identify(const PathText& path, bool follow_links,
                          FileIdentity& identity);

  CommandLineBytes command_line_;
  std::map<FileHandle, OpenFile> handles_;
  std::map<FileHandle, FakeEntry> unnamed_;
  FileHandle next_handle_ = 3;
  std::vector<std::vector<char>> storage_;
};

}  // namespace copylaunch::test_support
