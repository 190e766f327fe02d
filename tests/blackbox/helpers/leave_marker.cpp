// SPDX-License-Identifier: MIT
// A program for the tool to start: it leaves a file beside itself, named as
// its own file with ".marker" added, holding its version and the command line
// it was given.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#ifndef MARKER_VERSION
#error "MARKER_VERSION names the build of this program"
#endif

int wmain() {
  std::wstring name(32768, L'\0');
  const DWORD length =
      GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  if (length == 0 || length >= name.size()) return 1;
  name.resize(length);
  name += L".marker";

  const wchar_t* line = GetCommandLineW();
  std::string text = MARKER_VERSION "\n";
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  if (needed > 1) {
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes.data(), needed, nullptr,
                        nullptr);
    bytes.resize(static_cast<std::size_t>(needed - 1));
    text += bytes;
  }

  // Written under another name first, so a reader never sees half of it.
  const std::wstring partial = name + L".partial";
  const HANDLE file =
      CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  const BOOL wrote = WriteFile(
      file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote || written != text.size()) return 3;
  return MoveFileExW(partial.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING)
             ? 0
             : 4;
}
