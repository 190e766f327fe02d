// SPDX-License-Identifier: MIT
// The bytes the tool must print, as the tests expect them. Kept apart from the
// tool's own run/fixed_texts.h on purpose: a text changed there fails here.
#pragma once

#include <string>

namespace copylaunch::test_support {

inline const std::string ExistsText = "The dest file exists, try to delete it.";
inline const std::string DeletedText = "The dest file has been deleted.";
inline const std::string CopingText = "Coping source file to dest.";
inline const std::string StartingText = "Starting the dest.";
inline const std::string OkText = "OK.";
inline const std::string NotFoundText =
    "The specified source file is not found.";
inline const std::string NotDeletedText =
    "Failed to delete existing dest file.";
inline const std::string CopyFailedText =
    "Failed to copy source file to the dest.";
inline const std::string StartFailedText = "Failed to start the dest.";

// The lines as written: each text and CR LF.
inline const std::string ExistsPrinted = ExistsText + "\r\n";
inline const std::string DeletedPrinted = DeletedText + "\r\n";
inline const std::string CopingPrinted = CopingText + "\r\n";
inline const std::string StartingPrinted = StartingText + "\r\n";
inline const std::string OkPrinted = OkText + "\r\n";
inline const std::string NotFoundPrinted = NotFoundText + "\r\n";
inline const std::string NotDeletedPrinted = NotDeletedText + "\r\n";
inline const std::string CopyFailedPrinted = CopyFailedText + "\r\n";
inline const std::string StartFailedPrinted = StartFailedText + "\r\n";

// The answers to a sole --help and --version on standard output, and the
// usage note on standard error after a run given fewer than two paths. The
// version is the project's, which the build hands to the tool and the tests.
inline const std::string HelpPrinted =
    "Usage: copylaunch SOURCE DEST\r\n"
    "   or: copylaunch --help | --version\r\n"
    "Puts a fresh copy of SOURCE at DEST and opens it: deletes the file at "
    "DEST,\r\n"
    "copies SOURCE there byte for byte, then starts the copy as a program "
    "or\r\n"
    "opens it in its application. Each step writes one line on standard "
    "output.\r\n"
    "\r\n"
    "  --help     show this help and exit (on Windows also /?)\r\n"
    "  --version  show the version and exit\r\n"
    "Either is an option only as the sole argument; a file named --help is\r\n"
    "given as ./--help.\r\n"
    "\r\n"
    "Exit status:\r\n"
    "  0  DEST was opened\r\n"
    "  1  SOURCE is not found: missing, a folder, unreadable, or not given\r\n"
    "  2  the file at DEST could not be deleted\r\n"
    "  3  the copy failed\r\n"
    "  4  DEST could not be opened\r\n"
    "\r\n"
    "Manual: man copylaunch; on Windows copylaunch.html beside "
    "copylaunch.exe.\r\n";
inline const std::string VersionPrinted =
    "copylaunch " COPYLAUNCH_VERSION "\r\n";
inline const std::string UsageNotePrinted =
    "Usage: copylaunch SOURCE DEST (try 'copylaunch --help')\r\n";

// The start of the first line of each report on standard error.
inline const std::string UnhandledHeadingPrinted =
    "An unhandled exception occurred at $";
inline const std::string StartupHeadingPrinted = "Runtime error 203 at $";

// The second line of the unhandled-failure report.
inline const std::string DiskFullFailurePrinted =
    "InputOutputFailure: Disk Full";
inline const std::string OutOfMemoryFailurePrinted =
    "OutOfMemoryFailure: Out of memory";

}  // namespace copylaunch::test_support
