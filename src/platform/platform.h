// SPDX-License-Identifier: MIT
// The seam between the run logic and the operating system. The run logic
// reaches the system only through this interface; each platform supplies one
// implementation (src/platform/linux/, src/platform/windows/; each heading
// below names the files that answer its group on both), and the tests supply
// a fake that records every call.
//
// Two kinds of call. Most are primitives: one system call or a few that make
// one answer, never retried, so loops, retries and counts stay in the run
// logic, where the fake exercises them. A few are whole operations that only
// the platform can do well, with their own waits and retries, each marked
// "whole operation" below, on every platform or on one; the platform's own
// tests, the black-box suites and the real-call sweeps test those. No call
// prints, raises or hands an error code up; what a false answer means is for
// the caller to decide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace copylaunch {

// A path as the command line delivered it: bytes in the process code page,
// possibly empty, never holding a NUL byte.
using PathText = std::string;

// An open file. The value is the platform's own (a HANDLE, a descriptor).
using FileHandle = std::intptr_t;

// What the source's entry asks the destination to carry besides its bytes:
// permission bits (so a program stays executable). Linux: the mode's 0777
// bits. Windows: always 0.
using FilePermissions = std::uint32_t;

// The source opened for the copy, and what its entry asks the destination
// to carry.
struct SourceFile {
  FileHandle handle = 0;
  FilePermissions permissions = 0;
  // Set by a refused open that had no handle left to give, where the path,
  // judged without one, names a file it opens once a handle is free.
  bool no_handle_left = false;
};

enum class StandardStream { Output, Error };

// How the platform's own copy of a whole file ended.
enum class CopyAnswer {
  Kept,        // the destination stands complete under its name
  NotOffered,  // nothing was made: the run copies through memory instead
  Failed,      // the copy failed; nothing was left under the name
};

// What an identity call found at a path.
enum class IdentityAnswer {
  Known,        // the identity is filled in
  NoSuchEntry,  // the platform found no entry there
  CannotTell,   // any other failure: no access, a name refused, an error
};

// What one attempt to clear the destination's path found.
enum class RemovalAnswer {
  Cleared,  // the path is ready for the copy
  Refused,  // refused for now: a later attempt may find it cleared
  Final,    // refused in a way no wait changes: no further attempt is made
};

// Which file a path reaches: equal volume and index mean one file.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t link_count = 0;
  // The directory entry that holds it: the directory's volume and index and
  // the name within it. Equal all three mean one entry, however the paths
  // are spelled; an empty name means the platform cannot tell.
  std::uint64_t directory_volume = 0;
  std::uint64_t directory_index = 0;
  std::string entry_name;
};

// Why a call failed, for the line a person reads after the run's last status
// line: what could not be done ("cannot open"), the path it was done on, and
// the system's own reason (strerror, FormatMessageW, an opener's message).
// An empty action: nothing was recorded.
struct FailureCause {
  std::string action;
  PathText path;
  std::string reason;
};

// Told of a whole-file copy as it goes: the bytes written so far. Called
// from any of the copy's threads, at times from several at once, so an
// implementation keeps its own order and writes nothing while it holds a
// lock.
class CopyProgress {
 public:
  virtual void Copied(std::int64_t total_done) = 0;

 protected:
  CopyProgress() = default;
  ~CopyProgress() = default;
  CopyProgress(const CopyProgress&) = default;
  CopyProgress& operator=(const CopyProgress&) = default;
};

// The command line as the platform hands it over: one byte string still to be
// split, or already split into the arguments, the program name first.
struct CommandLineBytes {
  bool whole_line = false;
  std::string line;
  std::vector<std::string> arguments;
  // "/?" alone asks for the help as well, as the system's own commands take
  // it. Windows: true.
  bool slash_asks_help = false;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Start-up (platform.cpp) -----------------------------------------------
  // The platform reads what it needs before these (Windows: the code page
  // that every path is converted from, GetACP, in its constructor).

  /// Takes the standard handles, which then stay as they are for the whole
  /// run, whatever they are. Linux: a closed descriptor 0-2 is held by
  /// /dev/null. Windows: GetStdHandle for input, output and error, in order.
  virtual void FetchStandardHandles() = 0;
  /// The command line, fetched once. Linux: argv, already split. Windows:
  /// GetCommandLineA, one line still to be split, where "/?" asks for help.
  virtual CommandLineBytes FetchCommandLine() = 0;
  /// The running program's file name; empty when it cannot be read.
  /// Windows: GetModuleFileNameA, at most 260 bytes.
  virtual std::string ModuleFileName() = 0;

  // --- Standard output (platform.cpp) ----------------------------------------

  /// One write of the bytes to a standard stream. True when the platform took
  /// them all. Windows: also the short count of a console that counts
  /// characters, which is a whole write.
  virtual bool WriteStandard(StandardStream stream, const char* bytes,
                             std::size_t count) = 0;
  /// Whether notes for a person (the usage line, the cause of a failure) go
  /// on standard error beside the failure reports. Linux: always, as every
  /// tool there writes them. Windows: only when standard error is a console
  /// (GetConsoleMode succeeds on it), so that a caller that captures it sees
  /// what it always saw.
  virtual bool ShowsNotesOnStandardError() = 0;
  /// Whether standard error is a terminal a person watches, where a line
  /// may be drawn over in place. Linux: isatty. Windows: a console
  /// (GetConsoleMode succeeds on it), as ShowsNotesOnStandardError answers.
  virtual bool StandardErrorIsTerminal() = 0;
  /// Milliseconds on a clock that never goes back, from a start of the
  /// platform's own. Linux: CLOCK_MONOTONIC. Windows: GetTickCount64.
  virtual std::uint64_t MonotonicMilliseconds() = 0;
  /// The cause the platform recorded when its latest call that answered a
  /// failure failed, forgotten once taken; an empty action when none was
  /// recorded since the last take. The copy's own source and destination,
  /// which its parts know by their handles alone, are named by the paths
  /// given. Reads only the platform's own record.
  virtual FailureCause TakeFailureCause(const PathText& source,
                                        const PathText& destination) = 0;

  // --- Paths: the source check and the clearing (files.*; the pause:
  // platform.cpp) ---------------------------------------------------------

  /// True when the path names an existing entry that is not a directory; an
  /// entry whose attributes cannot be read is absent.
  virtual bool FileExistsAsFile(const PathText& path) = 0;
  /// Exactly one attempt to clear the path for the copy, changing no
  /// attribute. Cleared when the path is ready: the name is gone, or found
  /// gone already (a share's cached attributes may still show a file its
  /// server no longer has). Refused for every other refusal, Final for one
  /// that waiting cannot change. Linux: nothing is deleted; Cleared when the
  /// file at the path is one the copy's rename may replace (the name gone
  /// counts too), so the old file stands under its name until the whole new
  /// one takes it; Final for a read-only file system, a mount point and an
  /// immutable or append-only file; Refused for a folder the caller may not
  /// write in, or a sticky one where it may not replace another user's file.
  /// Windows: DeleteFileW, ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND
  /// counting as gone; after a DeleteFileW that succeeded, one
  /// GetFileAttributesW, since a holder that shares deletion keeps the name
  /// until it closes the file: only no entry there is gone; never Final.
  virtual RemovalAnswer RemoveFile(const PathText& path) = 0;
  /// Blocks the calling thread for the whole given time, the clearing's wait
  /// between two attempts.
  virtual void PauseMilliseconds(std::uint32_t milliseconds) = 0;
  /// The identity of the file the path reaches, links followed, and of the
  /// entry that finally holds it. NoSuchEntry when the platform finds no entry
  /// on the way (as a share's server answers for a file it no longer has,
  /// whatever its client's cache of attributes still shows); CannotTell for
  /// every other failure. Linux: stat, ENOENT and ENOTDIR finding no entry.
  /// Windows: CreateFileW, ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND
  /// finding no entry.
  virtual IdentityAnswer IdentifyFile(const PathText& path,
                                      FileIdentity& identity) = 0;
  /// The identity of the entry the path names, even when it is a link, and of
  /// the directory that holds it; its answers as IdentifyFile's. Linux: lstat.
  /// Windows: CreateFileW on the entry itself.
  virtual IdentityAnswer IdentifyEntry(const PathText& path,
                                       FileIdentity& identity) = 0;

  // --- Source and destination (files.*; Linux also destination.*, copy.* and
  // the rooms of the copy's ways) ------------------------------------------

  /// Opens an existing file for reading, sharing read access only, without
  /// blocking on a device; false when it cannot be opened or is no plain file
  /// whose length tells its content (no handle held). Linux: a device, FIFO
  /// or socket is refused unopened, and so is a file of procfs, sysfs and
  /// their kin; with no descriptor left (EMFILE, ENFILE), no_handle_left
  /// tells a file that the path shows readable. Windows: a file that is no
  /// disk file (GetFileType) is refused too.
  virtual bool OpenSourceFile(const PathText& path, SourceFile& source) = 0;
  /// Measures the length by seeking to the end, and leaves the position at
  /// the start; false when the length cannot be measured.
  virtual bool MeasureFileLength(FileHandle handle, std::int64_t& length) = 0;
  /// A whole operation. Copies length bytes (above 0) of the open source, from
  /// its start, into a new file made as CreateDestinationFile makes it and
  /// kept at the path once whole, as KeepDestinationFile keeps it. A source
  /// that yields fewer bytes fails it. Linux: a clone where the file system
  /// shares data, else the data of a sparse source alone, the kernel's copy,
  /// the direct writes or a stream in bounded memory. The progress, where
  /// given, is told 0 as the bytes start to move, then the bytes written as
  /// they land. Windows: NotOffered, with no system call.
  virtual CopyAnswer CopyWholeFile(FileHandle source, std::int64_t length,
                                   const PathText& path,
                                   FilePermissions permissions,
                                   CopyProgress* progress) = 0;
  /// One read call of at most count bytes; done is what it delivered (0 when
  /// it failed). False when the call failed. This call, WriteFilePart,
  /// LargestTransferCount and DiscardBufferPages serve the memory copy, which
  /// the Linux tool never reaches (its CopyWholeFile never answers
  /// NotOffered, and an empty file moves no bytes): Linux refuses this call
  /// and DiscardBufferPages, and keeps WriteFilePart for its tests, which
  /// write destinations through it.
  virtual bool ReadFilePart(FileHandle handle, char* into, std::uint32_t count,
                            std::uint32_t& done) = 0;
  /// Creates the file for writing, with no sharing. False when it cannot be
  /// created (no handle held, nothing left). Linux: a whole operation: makes
  /// the file unnamed, or under a hidden name drawn again while one stands
  /// there, locks it until KeepDestinationFile, then removes the files that
  /// dead runs left at the other hidden names of the path.
  /// Windows: one call, at the path, emptying a file that stands there.
  virtual bool CreateDestinationFile(const PathText& path,
                                     FilePermissions permissions,
                                     FileHandle& handle) = 0;
  /// One write call of at most count bytes; done is what it took.
  virtual bool WriteFilePart(FileHandle handle, const char* from,
                             std::uint32_t count, std::uint32_t& done) = 0;
  /// Closes a written destination and keeps it at the path, replacing what
  /// stands there. False when flushing, closing or naming failed; then the
  /// path holds no part of it, unless the file was made at the path
  /// (Windows). Linux: a whole operation: flushes the data (where the file
  /// system outlives the power) before the file takes a name, renames it
  /// into place, and flushes the directory before it answers; a failed flush
  /// after the rename takes the name back while it is still this run's file.
  /// Windows: FlushFileBuffers, then CloseHandle whatever the flush answered;
  /// between them a second handle on the file, asking for no data access, is
  /// opened and held until LaunchFile returns (or the process ends).
  virtual bool KeepDestinationFile(FileHandle handle, const PathText& path) = 0;
  /// Closes the handle; false when the platform reports an error on closing.
  /// A destination never kept is discarded with it, unless it was made at
  /// the path (Windows).
  virtual bool CloseFile(FileHandle handle) = 0;
  /// The largest count that one read or write call carries.
  virtual std::uint32_t LargestTransferCount() = 0;

  // --- Copy buffer (memory.*) ------------------------------------------------

  /// Maps capacity bytes of memory in one piece; nullptr when memory runs
  /// out.
  virtual char* MapBuffer(std::int64_t capacity) = 0;
  /// Discards the pages behind count bytes of the buffer from offset, a
  /// multiple of 4096: the memory goes back to the system and the bytes are
  /// lost, while the buffer stays mapped until UnmapBuffer. False when the
  /// platform kept the pages as they were.
  virtual bool DiscardBufferPages(char* buffer, std::int64_t offset,
                                  std::int64_t count) = 0;
  /// Unmaps a buffer that MapBuffer gave, with the same capacity.
  virtual void UnmapBuffer(char* buffer, std::int64_t capacity) = 0;

  // --- Launch (opener.*) -----------------------------------------------------

  /// One request to launch the file as its type asks, not waiting for what
  /// it starts; true when the system accepted it. Linux: a whole operation:
  /// an executable file is started as a program, and one the system cannot
  /// run, or anything else, goes to the first desktop opener found (gio,
  /// then xdg-open), whose answer is waited for up to 30 s. Windows:
  /// ShellExecuteA "open", one call, then the hold that KeepDestinationFile
  /// left on the file is closed.
  virtual bool LaunchFile(const PathText& path) = 0;

  // --- Reports and exit (platform.cpp) ---------------------------------------

  /// Return addresses of the calling code, innermost first, starting with the
  /// caller of this function; at most `most` of them. Addresses in the tool's
  /// own image are given as the linker placed them, the same on every run.
  virtual int CaptureReturnAddresses(std::uintptr_t* into, int most) = 0;
  /// Ends the process with the exit status. Only a fake returns.
  virtual void EndProcess(std::uint32_t status) = 0;
};

// The platform of the running process; the process entry builds it once.
Platform& SystemPlatform(int argc, char** argv);

}  // namespace copylaunch
