// SPDX-License-Identifier: MIT
// The seam between the run logic and the operating system. The run logic
// reaches the system only through this interface; each platform supplies one
// implementation, and the tests supply a fake that records every call.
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
// POSIX permission bits (so a program stays executable); 0 where nothing is.
using FilePermissions = std::uint32_t;

enum class StandardStream { Output, Error };

// How the platform's own copy of a whole file ended.
enum class CopyAnswer {
  Placed,      // the destination stands complete under its name
  NotOffered,  // nothing was made: the run copies through memory instead
  Failed,      // the copy failed; nothing was left under the name
};

// Which file a path reaches: equal volume and index mean one file.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t link_count = 0;
  // The directory entry that holds it: the folder's volume and index and the
  // name within the folder. Equal all three mean one entry, however the paths
  // are spelled; an empty name means the platform cannot tell.
  std::uint64_t folder_volume = 0;
  std::uint64_t folder_index = 0;
  std::string entry_name;
};

// The command line as the platform hands it over: one byte string still to be
// split, or already split into the arguments, the program name first.
struct CommandLineBytes {
  bool whole_line = false;
  std::string line;
  std::vector<std::string> arguments;
};

class Platform {
 public:
  virtual ~Platform() = default;

  /// Reads the process ANSI code page (GetACP) and keeps it for every path
  /// conversion of the run. Called once, before the standard handles and the
  /// arguments are taken.
  virtual void LatchAnsiCodePage() = 0;
  /// Fetches the three standard handles (GetStdHandle -10, -11, -12), which
  /// then stay unchanged for the whole run, whatever they are.
  virtual void FetchStandardHandles() = 0;
  /// The command line, fetched once (GetCommandLineA, or argv).
  virtual CommandLineBytes FetchCommandLine() = 0;
  /// The running program's file name, at most 260 bytes; empty on failure.
  virtual std::string ModuleFileName() = 0;

  /// One write of the bytes to a standard handle. True when the platform took
  /// them all (or the short count of a Unicode console, which counts whole).
  virtual bool WriteStandard(StandardStream stream, const char* bytes,
                             std::size_t count) = 0;

  /// True when the path names an existing entry that is not a directory; an
  /// entry whose attributes cannot be read is absent.
  virtual bool FileExistsAsFile(const PathText& path) = 0;
  /// Exactly one deletion attempt, changing no attribute; true when the name
  /// is gone. The file's storage may still be freed while the run goes on.
  virtual bool RemoveFile(const PathText& path) = 0;
  /// Blocks the calling thread for the whole given time.
  virtual void PauseMilliseconds(std::uint32_t milliseconds) = 0;
  /// The identity of the file the path reaches, links followed, and of the
  /// entry that finally holds it. False when it has none.
  virtual bool IdentifyFile(const PathText& path, FileIdentity& identity) = 0;
  /// The identity of the entry the path names, even when it is a link, and of
  /// the folder that holds it. False when it has none.
  virtual bool IdentifyEntry(const PathText& path, FileIdentity& identity) = 0;

  /// Opens an existing file for reading, sharing read access only, without
  /// blocking on a device; false when it cannot be opened (no handle held).
  virtual bool OpenSourceFile(const PathText& path, FileHandle& handle,
                              FilePermissions& permissions) = 0;
  /// Measures the length by seeking to the end, and leaves the position at
  /// the start; false when the length cannot be measured.
  virtual bool MeasureFileLength(FileHandle handle, std::int64_t& length) = 0;
  /// One read call of at most count bytes; done is what it delivered (0 when
  /// it failed). False when the call failed. A large read may be shared among
  /// threads: then anything short of count fails it, delivering nothing.
  virtual bool ReadFilePart(FileHandle handle, char* into, std::uint32_t count,
                            std::uint32_t& done) = 0;
  /// Creates the file for writing, with no sharing: where the platform can,
  /// unnamed or under a temporary name until PlaceDestinationFile, otherwise
  /// at the path, emptying one that stands there. False when it cannot be
  /// created (no handle held, nothing left).
  virtual bool CreateDestinationFile(const PathText& path,
                                     FilePermissions permissions,
                                     FileHandle& handle) = 0;
  /// One write call of at most count bytes; done is what it took.
  virtual bool WriteFilePart(FileHandle handle, const char* from,
                             std::uint32_t count, std::uint32_t& done) = 0;
  /// Closes a written destination and gives it the path, replacing what
  /// stands there. False when closing or naming failed; then the path holds
  /// no part of it, unless the file was made at the path.
  virtual bool PlaceDestinationFile(FileHandle handle,
                                    const PathText& path) = 0;
  /// Copies length bytes of the open source, from its start, into a new file
  /// that takes the path once whole, as PlaceDestinationFile does: a clone
  /// where the file system shares data, else a copy in bounded memory. A
  /// source that yields fewer bytes fails it. NotOffered (with no system
  /// call) where the platform has no copy of its own.
  virtual CopyAnswer CopyWholeFile(FileHandle source, std::int64_t length,
                                   const PathText& path,
                                   FilePermissions permissions) = 0;
  /// Closes the handle; false when the platform reports an error on closing.
  /// A destination never placed is discarded with it, unless it was made at
  /// the path.
  virtual bool CloseFile(FileHandle handle) = 0;
  /// The largest count that one read or write call carries.
  virtual std::uint32_t LargestTransferCount() = 0;

  /// A block of capacity bytes in one piece; nullptr when memory runs out.
  virtual char* AllocateBlock(std::int64_t capacity) = 0;
  /// Gives back the memory behind count bytes of the block from offset, a
  /// multiple of 4096; their contents are lost. The block stays allocated
  /// until ReleaseBlock. False when the platform kept the memory as it was.
  virtual bool ReleaseBlockPart(char* block, std::int64_t offset,
                                std::int64_t count) = 0;
  /// Releases a block that AllocateBlock gave, with the same capacity.
  virtual void ReleaseBlock(char* block, std::int64_t capacity) = 0;

  /// One request to open the file as its type asks (ShellExecuteA "open"),
  /// not waiting for what it starts. True when the system accepted it.
  virtual bool RequestOpen(const PathText& path) = 0;

  /// Return addresses of the calling code, innermost first, starting with the
  /// caller of this function; at most `most` of them.
  virtual int CaptureReturnAddresses(std::uintptr_t* into, int most) = 0;
  /// Ends the process with the exit status (ExitProcess). Only a fake returns.
  virtual void EndProcess(std::uint32_t status) = 0;
};

// The platform of the running process; the process entry builds it once.
Platform& SystemPlatform(int argc, char** argv);

}  // namespace copylaunch
