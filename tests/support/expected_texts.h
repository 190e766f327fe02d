// SPDX-License-Identifier: MIT
// The bytes the tool must print, as the tests expect them. Kept apart from the
// tool's own run/fixed_texts.h on purpose: a text changed there fails here.
#pragma once

#include <string>

namespace copylaunch::testing {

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
inline const std::string ExistsLine = ExistsText + "\r\n";
inline const std::string DeletedLine = DeletedText + "\r\n";
inline const std::string CopingLine = CopingText + "\r\n";
inline const std::string StartingLine = StartingText + "\r\n";
inline const std::string OkLine = OkText + "\r\n";
inline const std::string NotFoundLine = NotFoundText + "\r\n";
inline const std::string NotDeletedLine = NotDeletedText + "\r\n";
inline const std::string CopyFailedLine = CopyFailedText + "\r\n";
inline const std::string StartFailedLine = StartFailedText + "\r\n";

// The start of the first line of each report on standard error.
inline const std::string UnhandledHeading =
    "An unhandled exception occurred at $";
inline const std::string StartupHeading = "Runtime error 203 at $";

// The second line of the unhandled-failure report.
inline const std::string DiskFullFailure = "InputOutputFailure: Disk Full";
inline const std::string OutOfMemoryFailure =
    "OutOfMemoryFailure: Out of memory";

}  // namespace copylaunch::testing
