// SPDX-License-Identifier: MIT
// How the tool reads what the Windows calls return where the plain value does
// not tell the answer. Kept free of Windows headers so the rules are tested
// on every host; the Windows platform passes the real calls in.
#pragma once

#include <cstdint>
#include <functional>

namespace copylaunch::windows_platform {

// A console writing in one of these output code pages (UTF-16 little and big
// endian, UTF-32 little and big endian, UTF-7, UTF-8) reports characters
// rather than bytes written, so a short count from it is a whole write.
bool ConsoleCountsWholeWrite(std::uint32_t output_code_page);

// ShellExecuteA returns a value above 32 when the shell accepted the launch;
// 32 and below are its reasons for refusing, none of which the tool tells
// apart.
bool ShellAcceptedRequest(std::uintptr_t result);

inline constexpr std::uint32_t InvalidSetFilePointer = 0xFFFFFFFF;
inline constexpr std::uint32_t FileBegin = 0;  // FILE_BEGIN
inline constexpr std::uint32_t FileEnd = 2;    // FILE_END

// One SetFilePointer call of distance 0 from the origin: returns the low part
// of the new position and stores its high part.
using FilePointerMove =
    std::function<std::uint32_t(std::uint32_t origin, std::int32_t& high)>;
// The last-error code, asked only where the value returned does not tell: a
// move that returned INVALID_SET_FILE_POINTER (also the low part of a valid
// position), a deletion that returned zero, an opening that failed.
using LastErrorReader = std::function<std::uint32_t()>;

// Moves to the start, to the end (whose position is the length) and back to
// the start; false when a move fails.
bool MeasureByFilePointer(const FilePointerMove& move,
                          const LastErrorReader& last_error,
                          std::int64_t& length);

inline constexpr std::uint32_t ErrorFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t ErrorPathNotFound = 3;  // ERROR_PATH_NOT_FOUND

// Whether a call on a path that has just failed (DeleteFileW, CreateFileW)
// found no entry there: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND, the
// last-error code read once. A share's cached attributes can still show a
// file that the server, which these calls ask, no longer has.
bool FailureFoundNoEntry(const LastErrorReader& last_error);

inline constexpr std::uint32_t InvalidFileAttributes = 0xFFFFFFFF;

// One GetFileAttributesW call on the path just deleted.
using AttributesLook = std::function<std::uint32_t()>;

// Whether DeleteFileW, which returned `returned`, left no file at the path:
// it deleted one, or found none. The last-error code is read after a zero
// return; every other failure leaves the file there. A deletion that
// succeeded may only be pending: while another holder that shares deletion
// keeps the file open, its name stands until that holder closes it. So the
// path is looked at once more, and only a look that finds no entry there
// (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND) clears it; one that finds the
// file, or fails otherwise (Windows refuses a pending file's attributes with
// ERROR_ACCESS_DENIED), leaves it standing.
bool DeletionLeftNoFile(std::int32_t returned, const AttributesLook& look_again,
                        const LastErrorReader& last_error);

inline constexpr std::uint32_t FileTypeDisk = 1;         // FILE_TYPE_DISK
inline constexpr std::uint32_t FileTypeRemote = 0x8000;  // FILE_TYPE_REMOTE

// Whether GetFileType's answer names a file on a disk, the only kind of
// source whose length says what it holds: not a character device (NUL, CON,
// a serial port), a pipe, or an unknown type (0, also the answer of a
// failed call). The remote flag says where a file is, not what it is.
bool IsDiskFileType(std::uint32_t file_type);

}  // namespace copylaunch::windows_platform
