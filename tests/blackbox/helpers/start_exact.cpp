// SPDX-License-Identifier: MIT
// Starts a program with exactly the command line given, which no shell and
// no argument vector could produce: start_exact PROGRAM HEX
// HEX is the command line's UTF-8 bytes in hexadecimal (empty for an empty
// line). The program shares this one's standard handles; the exit code is
// the program's.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace {

int HexDigit(wchar_t digit) {
  if (digit >= L'0' && digit <= L'9') return digit - L'0';
  if (digit >= L'a' && digit <= L'f') return digit - L'a' + 10;
  if (digit >= L'A' && digit <= L'F') return digit - L'A' + 10;
  return -1;
}

bool Inheritable(DWORD which, HANDLE& handle) {
  handle = GetStdHandle(which);
  return handle == nullptr || handle == INVALID_HANDLE_VALUE ||
         SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 64;
  const std::wstring hex = argv[2];
  if (hex.size() % 2 != 0) return 64;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return 64;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }

  // UTF-16 straight from UTF-8: the command line reaches the program without
  // passing through this process's legacy code page.
  std::wstring line;
  if (!bytes.empty()) {
    const int units = MultiByteToWideChar(
        CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (units <= 0) return 65;
    line.assign(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(),
                        static_cast<int>(bytes.size()), line.data(), units);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  if (!Inheritable(STD_INPUT_HANDLE, startup.hStdInput) ||
      !Inheritable(STD_OUTPUT_HANDLE, startup.hStdOutput) ||
      !Inheritable(STD_ERROR_HANDLE, startup.hStdError)) {
    return 66;
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return 67;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 68;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
