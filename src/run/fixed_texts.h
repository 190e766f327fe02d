// SPDX-License-Identifier: MIT
// Every text the tool prints. Each is fixed byte for byte, the spelling
// "Coping" included: callers' scripts match on these bytes, so a text
// "corrected" here breaks every script that waits for it.
#pragma once

#include <array>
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

// The options, each only as the sole argument; "/?" only where the command
// line says so (Windows).
inline constexpr std::string_view HelpOption = "--help";
inline constexpr std::string_view VersionOption = "--version";
inline constexpr std::string_view SlashHelpOption = "/?";

// The answer to --help on standard output, a line each, followed by LineEnd.
inline constexpr std::array<std::string_view, 19> HelpLines = {
    "Usage: copylaunch SOURCE DEST",
    "   or: copylaunch --help | --version",
    "Puts a fresh copy of SOURCE at DEST and opens it: deletes the file at "
    "DEST,",
    "copies SOURCE there byte for byte, then starts the copy as a program or",
    "opens it in its application. Each step writes one line on standard "
    "output.",
    "",
    "  --help     show this help and exit (on Windows also /?)",
    "  --version  show the version and exit",
    "Either is an option only as the sole argument; a file named --help is",
    "given as ./--help.",
    "",
    "Exit status:",
    "  0  DEST was opened",
    "  1  SOURCE is not found: missing, a folder, unreadable, or not given",
    "  2  the file at DEST could not be deleted",
    "  3  the copy failed",
    "  4  DEST could not be opened",
    "",
    "Manual: man copylaunch; on Windows copylaunch.html beside copylaunch.exe.",
};
// The answer to --version on standard output; the number is the project's,
// set by the build.
inline constexpr std::string_view VersionLine =
    "copylaunch " COPYLAUNCH_VERSION;
// On standard error after a run given fewer than two arguments.
inline constexpr std::string_view UsageNoteLine =
    "Usage: copylaunch SOURCE DEST (try 'copylaunch --help')";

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
