// SPDX-License-Identifier: MIT
// Acts once on a file, as another program would while the tool holds it:
// try_file ACTION PATH [OTHER]
//   exclusive  opens PATH for reading and writing, sharing nothing
//   write      opens PATH for writing, sharing reading
//   delete     deletes PATH
//   away       renames PATH to OTHER
//   onto       renames OTHER to PATH, replacing the file there
// Writes "done", or "refused" and the error code, and a line end on standard
// output; an opened file is closed again at once.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace {

bool Open(const wchar_t* path, DWORD access, DWORD sharing) {
  const HANDLE file = CreateFileW(path, access, sharing, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 64;
  const std::wstring action = argv[1];
  const wchar_t* path = argv[2];
  const wchar_t* other = argc > 3 ? argv[3] : nullptr;
  bool done = false;
  if (action == L"exclusive") {
    done = Open(path, GENERIC_READ | GENERIC_WRITE, 0);
  } else if (action == L"write") {
    done = Open(path, GENERIC_WRITE, FILE_SHARE_READ);
  } else if (action == L"delete") {
    done = DeleteFileW(path) != 0;
  } else if (action == L"away" && other != nullptr) {
    done = MoveFileExW(path, other, 0) != 0;
  } else if (action == L"onto" && other != nullptr) {
    done = MoveFileExW(other, path, MOVEFILE_REPLACE_EXISTING) != 0;
  } else {
    return 64;
  }
  const std::string line =
      done ? "done\r\n" : "refused " + std::to_string(GetLastError()) + "\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(),
            static_cast<DWORD>(line.size()), &written, nullptr);
  return 0;
}
