// SPDX-License-Identifier: MIT
// The Windows file calls: kernel32 on wide paths.
#include "platform/windows/files.h"

#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include "platform/windows/call_rules.h"
#include "platform/windows/failure_record.h"

namespace copylaunch::windows_platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));
static_assert(Utf8CodePage == CP_UTF8 && PrecomposedFlag == MB_PRECOMPOSED);
static_assert(InvalidSetFilePointer == INVALID_SET_FILE_POINTER &&
              FileBegin == FILE_BEGIN && FileEnd == FILE_END);
static_assert(ErrorFileNotFound == ERROR_FILE_NOT_FOUND &&
              ErrorPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(InvalidFileAttributes == INVALID_FILE_ATTRIBUTES);
static_assert(FileTypeDisk == FILE_TYPE_DISK &&
              FileTypeRemote == FILE_TYPE_REMOTE);

constexpr DWORD FullSharing =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The seam carries a handle as a number; HANDLE is the pointer it was.
// NOLINTNEXTLINE(performance-no-int-to-ptr): the value came from a HANDLE
HANDLE HandleOf(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

const wchar_t* WideText(const WidePath& path) {
  return reinterpret_cast<const wchar_t*>(path.c_str());
}

int ConvertMultiByte(std::uint32_t code_page, std::uint32_t flags,
                     const char* bytes, int count, char16_t* units,
                     int capacity) {
  return MultiByteToWideChar(code_page, flags, bytes, count,
                             reinterpret_cast<wchar_t*>(units), capacity);
}

// The file an open handle reaches: equal volume and index mean one file.
struct OpenedIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t link_count = 0;
};

bool IdentifyOpened(HANDLE handle, OpenedIdentity& opened) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return false;
  opened.volume = information.dwVolumeSerialNumber;
  opened.index = static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 |
                 information.nFileIndexLow;
  opened.link_count = information.nNumberOfLinks;
  return true;
}

// No access asked for: the entry is only looked at, so no share mode that
// another process holds refuses the opening.
HANDLE OpenToLookAt(const wchar_t* path, DWORD flags) {
  return CreateFileW(path, 0, FullSharing, nullptr, OPEN_EXISTING, flags,
                     nullptr);
}

// The directory and the name of the entry that the handle was opened through,
// spelled as the file system stores them (long names, the case on disk), so
// that every spelling of one entry gives the same. Leaves the name empty when
// the platform cannot tell.
void FindContainingDirectory(HANDLE handle, FileIdentity& identity) {
  constexpr DWORD Spelling = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(
      handle, path.data(), static_cast<DWORD>(path.size()), Spelling);
  if (length >= path.size()) {
    path.assign(length, L'\0');
    length = GetFinalPathNameByHandleW(
        handle, path.data(), static_cast<DWORD>(path.size()), Spelling);
    if (length >= path.size()) return;
  }
  if (length == 0) return;
  path.resize(length);
  const std::size_t separator = path.find_last_of(L'\\');
  if (separator == std::wstring::npos || separator + 1 == path.size()) return;
  std::wstring directory = path.substr(0, separator);
  // A drive's root directory is named with its separator.
  if (directory.back() == L':') directory += L'\\';

  const HANDLE opened =
      OpenToLookAt(directory.c_str(), FILE_FLAG_BACKUP_SEMANTICS);
  if (opened == INVALID_HANDLE_VALUE) return;
  OpenedIdentity holder;
  const bool known = IdentifyOpened(opened, holder);
  CloseHandle(opened);
  if (!known) return;
  identity.directory_volume = holder.volume;
  identity.directory_index = holder.index;
  // The UTF-16 units as bytes: compared only for equality, and kept whole
  // even where they are not valid UTF-16.
  const std::wstring name = path.substr(separator + 1);
  identity.entry_name.assign(reinterpret_cast<const char*>(name.data()),
                             name.size() * sizeof(wchar_t));
}

}  // namespace

bool Files::FileExistsAsFile(const PathText& path) {
  const std::optional<WidePath> wide = Widen(path);
  if (!wide) return false;
  const DWORD attributes = GetFileAttributesW(WideText(*wide));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    RecordFailure("cannot find", path, GetLastError());
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    RecordFailure("cannot copy", path, "it is a folder");
    return false;
  }
  return true;
}

bool Files::RemoveFile(const PathText& path) {
  const std::optional<WidePath> wide = Widen(path);
  if (!wide) return false;
  const wchar_t* name = WideText(*wide);
  const BOOL deleted = DeleteFileW(name);
  std::uint32_t error = 0;
  const bool gone = DeletionLeftNoFile(
      deleted, [name]() -> std::uint32_t { return GetFileAttributesW(name); },
      [&error]() -> std::uint32_t { return error = GetLastError(); });
  if (!gone) {
    // A deletion left pending keeps the name while its holder keeps the file.
    if (deleted != 0) {
      RecordFailure("cannot delete", path,
                    "another program still holds the file open");
    } else {
      RecordFailure("cannot delete", path, error);
    }
  }
  return gone;
}

IdentityAnswer Files::IdentifyFile(const PathText& path,
                                   FileIdentity& identity) {
  // Directories open only with backup semantics.
  return Identify(path, FILE_FLAG_BACKUP_SEMANTICS, identity);
}

IdentityAnswer Files::IdentifyEntry(const PathText& path,
                                    FileIdentity& identity) {
  // The entry itself, not what a link points to, with the reparse point
  // flag.
  return Identify(path,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                  identity);
}

bool Files::OpenSourceFile(const PathText& path, SourceFile& source) {
  const std::optional<WidePath> wide = Widen(path);
  if (!wide) return false;
  const HANDLE opened =
      CreateFileW(WideText(*wide), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    RecordFailure("cannot open", path, GetLastError());
    return false;
  }
  // A device or a pipe opens like a file, but its length says nothing of
  // what it yields.
  if (!IsDiskFileType(GetFileType(opened))) {
    CloseHandle(opened);
    RecordFailure("cannot copy", path, "it is a device, not a file");
    return false;
  }
  source.handle = reinterpret_cast<FileHandle>(opened);
  source.permissions = 0;
  return true;
}

bool Files::MeasureFileLength(FileHandle handle, std::int64_t& length) {
  const HANDLE file = HandleOf(handle);
  std::uint32_t error = 0;
  const bool measured = MeasureByFilePointer(
      [file](std::uint32_t origin, std::int32_t& high) -> std::uint32_t {
        LONG high_part = 0;
        SetLastError(NO_ERROR);
        const DWORD low = SetFilePointer(file, 0, &high_part, origin);
        high = high_part;
        return low;
      },
      [&error]() -> std::uint32_t { return error = GetLastError(); }, length);
  if (!measured) RecordFailure("cannot measure", CopiedFile::Source, error);
  return measured;
}

bool Files::ReadFilePart(FileHandle handle, char* into, std::uint32_t count,
                         std::uint32_t& done) {
  DWORD got = 0;
  const bool read = ReadFile(HandleOf(handle), into, count, &got, nullptr) != 0;
  if (!read) RecordFailure("cannot read", CopiedFile::Source, GetLastError());
  done = read ? got : 0;
  return read;
}

bool Files::CreateDestinationFile(const PathText& path, FileHandle& handle) {
  const std::optional<WidePath> wide = Widen(path);
  if (!wide) return false;
  const HANDLE created =
      CreateFileW(WideText(*wide), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created == INVALID_HANDLE_VALUE) {
    RecordFailure("cannot create", path, GetLastError());
    return false;
  }
  handle = reinterpret_cast<FileHandle>(created);
  return true;
}

bool Files::WriteFilePart(FileHandle handle, const char* from,
                          std::uint32_t count, std::uint32_t& done) {
  DWORD put = 0;
  const bool written =
      WriteFile(HandleOf(handle), from, count, &put, nullptr) != 0;
  if (!written) {
    RecordFailure("cannot write", CopiedFile::Destination, GetLastError());
  }
  done = written ? put : 0;
  return written;
}

// The data reaches the disk before the run goes on to start the file, so a
// power cut after that leaves the whole copy, not its length in zeros. The
// handle is closed whatever the flush answered.
//
// A second handle is opened on the copy before the written one closes (whose
// share mode bars any rename or deletion until then), and kept until the
// launch returns. It asks for no data access, so that the program the shell
// starts opens the file as it would with no hold, even for writing or sharing
// nothing. That also means its share mode bars nothing: Windows leaves a
// handle without data access out of the share check, so another process can
// still delete the file or rename it away. What the hold does bar is a rename
// that replaces the file, which Windows refuses while the target is open
// (unless the rename asks for POSIX semantics); and a deletion with the older
// semantics stays pending, the name kept, until the hold closes. A hold that
// cannot be opened leaves the launch to go on by name, as it always went.
bool Files::KeepDestinationFile(FileHandle handle, const PathText& path) {
  const bool flushed = FlushFileBuffers(HandleOf(handle)) != 0;
  if (!flushed) RecordFailure("cannot flush", path, GetLastError());
  if (flushed) HoldKeptDestination(path);
  const bool closed = CloseHandle(HandleOf(handle)) != 0;
  if (flushed && !closed) RecordFailure("cannot write", path, GetLastError());
  if (!flushed || !closed) ReleaseKeptDestination();
  return flushed && closed;
}

void Files::HoldKeptDestination(const PathText& path) {
  ReleaseKeptDestination();
  // Memory running out for the wide path is a hold that cannot be opened: the
  // written handle is still to be closed, and the copy is whole.
  std::optional<WidePath> wide;
  try {
    wide = Widen(path);
  } catch (const std::bad_alloc&) {
    return;
  }
  if (!wide) return;
  kept_ = CreateFileW(WideText(*wide), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void Files::ReleaseKeptDestination() {
  if (kept_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(kept_);
  kept_ = INVALID_HANDLE_VALUE;
}

bool Files::CloseFile(FileHandle handle) {
  return CloseHandle(HandleOf(handle)) != 0;
}

IdentityAnswer Files::Identify(const PathText& path, DWORD flags,
                               FileIdentity& identity) {
  const std::optional<WidePath> wide = Widen(path);
  if (!wide) return IdentityAnswer::CannotTell;
  const HANDLE handle = OpenToLookAt(WideText(*wide), flags);
  if (handle == INVALID_HANDLE_VALUE) {
    return FailureFoundNoEntry([]() -> std::uint32_t { return GetLastError(); })
               ? IdentityAnswer::NoSuchEntry
               : IdentityAnswer::CannotTell;
  }
  OpenedIdentity file;
  const bool known = IdentifyOpened(handle, file);
  if (known) {
    identity.volume = file.volume;
    identity.index = file.index;
    identity.link_count = file.link_count;
    FindContainingDirectory(handle, identity);
  }
  CloseHandle(handle);
  return known ? IdentityAnswer::Known : IdentityAnswer::CannotTell;
}

std::optional<WidePath> Files::Widen(const PathText& path) {
  return WidenPath(path, code_page_, ConvertMultiByte);
}

}  // namespace copylaunch::windows_platform
