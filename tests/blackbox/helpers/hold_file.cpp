// SPDX-License-Identifier: MIT
// Holds a file open as another program would, so the tool meets its share
// mode: hold_file MODE PATH MILLISECONDS|stdin
//   write      GENERIC_WRITE, sharing read and write
//   exclusive  GENERIC_READ, sharing nothing
//   deletable  GENERIC_READ, sharing read, write and deletion
// Writes "held" and a line end on standard output once the file is open, then
// keeps it for the time given, or until its standard input ends.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 64;
  const std::wstring mode = argv[1];
  DWORD access = 0;
  DWORD sharing = 0;
  if (mode == L"write") {
    access = GENERIC_WRITE;
    sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
  } else if (mode == L"exclusive") {
    access = GENERIC_READ;
    sharing = 0;
  } else if (mode == L"deletable") {
    access = GENERIC_READ;
    sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  } else {
    return 64;
  }
  const HANDLE file =
      CreateFileW(argv[2], access, sharing, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;

  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  WriteFile(output, "held\r\n", 6, &written, nullptr);

  if (std::wcscmp(argv[3], L"stdin") == 0) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char byte = 0;
    DWORD got = 0;
    while (ReadFile(input, &byte, 1, &got, nullptr) && got > 0) {
    }
  } else {
    Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
  }
  CloseHandle(file);
  return 0;
}
