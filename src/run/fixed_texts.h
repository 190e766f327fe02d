// SPDX-License-Identifier: MIT
// Every text the tool prints. Each is fixed byte for byte, the spelling
// "Coping" included: callers' scripts match on these bytes, so a text
// "corrected" here breaks every script that waits for it.
#pragma once

#include <string_view>

namespace copylaunch {

// The status lines on standard output, each followed by LineEnd.
inline constexpr std::string_view DestinationExistsLine =
    "The dest file exists, try to delete it.";
inline constexpr std::string_view DestinationDeletedLine =
    "The dest file has been deleted.";
inline constexpr std::string_view CopyingLine = "Coping source file to dest.";
inline constexpr std::string_view StartingLine = "Starting the dest.";
inline constexpr std::string_view SuccessLine = "OK.";
inline constexpr std::string_view SourceMissingLine =
    "The specified source file is not found.";
inline constexpr std::string_view DestinationNotClearedLine =
    "Failed to delete existing dest file.";
inline constexpr std::string_view CopyFailedLine =
    "Failed to copy source file to the dest.";
inline constexpr std::string_view LaunchFailedLine =
    "Failed to start the dest.";

// What the run itself gives as the cause of a destination it keeps.
inline constexpr std::string_view CannotDeleteAction = "cannot delete";
inline constexpr std::string_view DestinationIsSourceReason =
    "it is the source file itself";
inline constexpr std::string_view DestinationUntoldReason =
    "it cannot be told apart from the source file";
// What the run gives as the cause of a copy that ran out of memory.
inline constexpr std::string_view CannotCopyAction = "cannot copy";
inline constexpr std::string_view OutOfMemoryReason = "out of memory";

// Ends every line on both standard channels.
inline constexpr std::string_view LineEnd = "\r\n";

// The report of an unhandled failure on standard error: the heading, the
// address and its end; the kind, the separator and the message; the
// back-trace lines, each the prefix and an address.
inline constexpr std::string_view UnhandledHeading =
    "An unhandled exception occurred at $";
inline constexpr std::string_view UnhandledHeadingEnd = ":";
inline constexpr std::string_view KindSeparator = ": ";
inline constexpr std::string_view BackTracePrefix = "  $";

// The report of memory running out during start-up: the heading, the number,
// the address lead-in and the address.
inline constexpr std::string_view StartupHeading = "Runtime error ";
inline constexpr std::string_view StartupAddressLeadIn = " at $";

// The failure kinds and the messages that the report names.
inline constexpr std::string_view InputOutputFailureKind = "InputOutputFailure";
inline constexpr std::string_view OutOfMemoryFailureKind = "OutOfMemoryFailure";
inline constexpr std::string_view UnexpectedFailureKind = "UnexpectedFailure";
inline constexpr std::string_view DiskFullMessage = "Disk Full";
inline constexpr std::string_view OutOfMemoryMessage = "Out of memory";

}  // namespace copylaunch
