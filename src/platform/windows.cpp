// SPDX-License-Identifier: MIT
// The platform on Windows: kernel32 for the console, the files and the
// process, shell32 for the launch.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "platform/path_conversion.h"
#include "platform/platform.h"
#include "platform/windows_answers.h"
#include "platform/windows_start.h"

// The tool's own image, where the loader put it; the linker names it.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" const char __ImageBase[];

// The C runtime's start-up is not to expand wildcards in the arguments: the
// tool splits GetCommandLineA itself.
extern "C" {
int _dowildcard = 0;
}

namespace copylaunch {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));
static_assert(Utf8CodePage == CP_UTF8 && PrecomposedFlag == MB_PRECOMPOSED);
static_assert(InvalidSetFilePointer == INVALID_SET_FILE_POINTER &&
              FileBegin == FILE_BEGIN && FileEnd == FILE_END);

constexpr DWORD ModuleFileNameLimit = 260;
constexpr DWORD FullSharing =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The seam carries a handle as a number; HANDLE is the pointer it was.
// NOLINTNEXTLINE(performance-no-int-to-ptr): the value came from a HANDLE
HANDLE HandleOf(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

const wchar_t* WideText(const WidePath& path) {
  return reinterpret_cast<const wchar_t*>(path.c_str());
}

int ConvertMultiByte(std::uint32_t code_page, std::uint32_t flags,
                     const char* bytes, int count, char16_t* units, int room) {
  return MultiByteToWideChar(code_page, flags, bytes, count,
                             reinterpret_cast<wchar_t*>(units), room);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the identity's order
bool IdentifyOpened(HANDLE handle, std::uint64_t& volume, std::uint64_t& index,
                    std::uint64_t& link_count) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return false;
  volume = information.dwVolumeSerialNumber;
  index = static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 |
          information.nFileIndexLow;
  link_count = information.nNumberOfLinks;
  return true;
}

// No access asked for: the entry is only looked at, so no share mode that
// another process holds refuses the opening.
HANDLE OpenToLookAt(const wchar_t* path, DWORD flags) {
  return CreateFileW(path, 0, FullSharing, nullptr, OPEN_EXISTING, flags,
                     nullptr);
}

// The folder and the name of the entry that the handle was opened through,
// spelled as the file system stores them (long names, the case on disk), so
// that every spelling of one entry gives the same. Leaves the name empty when
// the platform cannot tell.
void LocateHoldingEntry(HANDLE handle, FileIdentity& identity) {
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
  std::wstring folder = path.substr(0, separator);
  // A drive's root folder is named with its separator.
  if (folder.back() == L':') folder += L'\\';

  const HANDLE opened =
      OpenToLookAt(folder.c_str(), FILE_FLAG_BACKUP_SEMANTICS);
  if (opened == INVALID_HANDLE_VALUE) return;
  std::uint64_t links = 0;
  const bool known = IdentifyOpened(opened, identity.folder_volume,
                                    identity.folder_index, links);
  CloseHandle(opened);
  if (!known) return;
  // The UTF-16 units as bytes: compared only for equality, and kept whole
  // even where they are not valid UTF-16.
  const std::wstring name = path.substr(separator + 1);
  identity.entry_name.assign(reinterpret_cast<const char*>(name.data()),
                             name.size() * sizeof(wchar_t));
}

class WindowsPlatform final : public Platform {
 public:
  void LatchAnsiCodePage() override { code_page_ = GetACP(); }

  void FetchStandardHandles() override {
    // Standard input is never read; it is fetched all the same, first, as
    // the start-up of a console program takes its three handles in order.
    GetStdHandle(STD_INPUT_HANDLE);
    output_ = GetStdHandle(STD_OUTPUT_HANDLE);
    error_ = GetStdHandle(STD_ERROR_HANDLE);
  }

  CommandLineBytes FetchCommandLine() override {
    const char* line = GetCommandLineA();
    return CommandLineBytes{true, line != nullptr ? line : "", {}};
  }

  std::string ModuleFileName() override {
    char name[ModuleFileNameLimit + 1];
    const DWORD length = GetModuleFileNameA(nullptr, name, ModuleFileNameLimit);
    name[length] = '\0';
    return std::string(name, length);
  }

  bool WriteStandard(StandardStream stream, const char* bytes,
                     std::size_t count) override {
    const HANDLE handle = stream == StandardStream::Output ? output_ : error_;
    DWORD written = 0;
    if (!WriteFile(handle, bytes, static_cast<DWORD>(count), &written,
                   nullptr)) {
      return false;
    }
    if (written == count) return true;
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) &&
           ConsoleCountsWholeWrite(GetConsoleOutputCP());
  }

  bool FileExistsAsFile(const PathText& path) override {
    const std::optional<WidePath> wide = Widen(path);
    if (!wide) return false;
    const DWORD attributes = GetFileAttributesW(WideText(*wide));
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  bool RemoveFile(const PathText& path) override {
    const std::optional<WidePath> wide = Widen(path);
    return wide && DeleteFileW(WideText(*wide)) != 0;
  }

  void PauseMilliseconds(std::uint32_t milliseconds) override {
    Sleep(milliseconds);
  }

  bool IdentifyFile(const PathText& path, FileIdentity& identity) override {
    // Directories open only with backup semantics.
    return Identify(path, FILE_FLAG_BACKUP_SEMANTICS, identity);
  }

  bool IdentifyEntry(const PathText& path, FileIdentity& identity) override {
    // The entry itself, not what a link points to, with the reparse point
    // flag.
    return Identify(path,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                    identity);
  }

  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the seam's order
  bool OpenSourceFile(const PathText& path, FileHandle& handle,
                      FilePermissions& permissions) override {
    const std::optional<WidePath> wide = Widen(path);
    if (!wide) return false;
    const HANDLE opened =
        CreateFileW(WideText(*wide), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    handle = reinterpret_cast<FileHandle>(opened);
    permissions = 0;
    return true;
  }

  bool MeasureFileLength(FileHandle handle, std::int64_t& length) override {
    const HANDLE file = HandleOf(handle);
    return MeasureByFilePointer(
        [file](std::uint32_t origin, std::int32_t& high) -> std::uint32_t {
          LONG high_part = 0;
          SetLastError(NO_ERROR);
          const DWORD low = SetFilePointer(file, 0, &high_part, origin);
          high = high_part;
          return low;
        },
        []() -> std::uint32_t { return GetLastError(); }, length);
  }

  bool ReadFilePart(FileHandle handle, char* into, std::uint32_t count,
                    std::uint32_t& done) override {
    DWORD got = 0;
    const bool read =
        ReadFile(HandleOf(handle), into, count, &got, nullptr) != 0;
    done = read ? got : 0;
    return read;
  }

  bool CreateDestinationFile(const PathText& path, FilePermissions,
                             FileHandle& handle) override {
    const std::optional<WidePath> wide = Widen(path);
    if (!wide) return false;
    const HANDLE created =
        CreateFileW(WideText(*wide), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) return false;
    handle = reinterpret_cast<FileHandle>(created);
    return true;
  }

  bool WriteFilePart(FileHandle handle, const char* from, std::uint32_t count,
                     std::uint32_t& done) override {
    DWORD put = 0;
    const bool written =
        WriteFile(HandleOf(handle), from, count, &put, nullptr) != 0;
    done = written ? put : 0;
    return written;
  }

  // The destination was made at its path, so placing it is closing it.
  bool PlaceDestinationFile(FileHandle handle, const PathText&) override {
    return CloseHandle(HandleOf(handle)) != 0;
  }

  // The copy is made with the file calls alone.
  CopyAnswer CopyWholeFile(FileHandle, std::int64_t, const PathText&,
                           FilePermissions) override {
    return CopyAnswer::NotOffered;
  }

  bool CloseFile(FileHandle handle) override {
    return CloseHandle(HandleOf(handle)) != 0;
  }

  std::uint32_t LargestTransferCount() override { return 0xFFFFFFFF; }

  char* AllocateBlock(std::int64_t capacity) override {
    if (capacity <= 0) return nullptr;
    return static_cast<char*>(
        VirtualAlloc(nullptr, static_cast<SIZE_T>(capacity),
                     MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  }

  bool ReleaseBlockPart(char* block, std::int64_t offset,
                        std::int64_t count) override {
    return VirtualFree(block + offset, static_cast<SIZE_T>(count),
                       MEM_DECOMMIT) != 0;
  }

  void ReleaseBlock(char* block, std::int64_t) override {
    VirtualFree(block, 0, MEM_RELEASE);
  }

  bool RequestOpen(const PathText& path) override {
    return ShellAcceptedRequest(reinterpret_cast<std::uintptr_t>(ShellExecuteA(
        nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL)));
  }

  int CaptureReturnAddresses(std::uintptr_t* into, int most) override {
    if (most <= 0) return 0;
    // Skip this function's own frame.
    const int captured = RtlCaptureStackBackTrace(
        1, static_cast<DWORD>(most), reinterpret_cast<void**>(into), nullptr);
    // The walk can run on past the thread's first frame (Wine's does); a
    // return address of 0 is where the calls that led here end.
    int count = captured;
    for (int i = 0; i < captured; ++i) {
      if (into[i] == 0) {
        count = i;
        break;
      }
    }
    // Addresses in the tool's own image as the linker placed it (at
    // COPYLAUNCH_IMAGE_BASE, which the build links it at), the same on every
    // run and what the linker's map resolves; others stay as they are.
    const auto loaded = reinterpret_cast<std::uintptr_t>(__ImageBase);
    IMAGE_DOS_HEADER dos_header{};
    std::memcpy(&dos_header, __ImageBase, sizeof dos_header);
    IMAGE_NT_HEADERS headers{};
    std::memcpy(&headers, __ImageBase + dos_header.e_lfanew, sizeof headers);
    const std::uintptr_t size = headers.OptionalHeader.SizeOfImage;
    for (int i = 0; i < count; ++i) {
      if (into[i] - loaded < size) {
        into[i] = into[i] - loaded + std::uintptr_t{COPYLAUNCH_IMAGE_BASE};
      }
    }
    return count;
  }

  void EndProcess(std::uint32_t status) override { ExitProcess(status); }

 private:
  bool Identify(const PathText& path, DWORD flags, FileIdentity& identity) {
    const std::optional<WidePath> wide = Widen(path);
    if (!wide) return false;
    const HANDLE handle = OpenToLookAt(WideText(*wide), flags);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = IdentifyOpened(handle, identity.volume, identity.index,
                                      identity.link_count);
    if (known) LocateHoldingEntry(handle, identity);
    CloseHandle(handle);
    return known;
  }

  std::optional<WidePath> Widen(const PathText& path) {
    return WidenPath(path, code_page_, ConvertMultiByte);
  }

  // Set by LatchAnsiCodePage before any path is converted.
  std::uint32_t code_page_ = 0;
  HANDLE output_ = nullptr;
  HANDLE error_ = nullptr;
};

}  // namespace

// Built in place by the process entry, once, and never destroyed (the run
// ends in ExitProcess): a function-local static takes a thread-safe guard,
// whose first use allocates through winpthreads before the start-up guard is
// in place, and crashes when that allocation fails.
namespace {
bool platform_made = false;
}  // namespace

Platform& SystemPlatform(int, char**) {
  alignas(
      WindowsPlatform) static unsigned char storage[sizeof(WindowsPlatform)];
  platform_made = true;
  return *new (storage) WindowsPlatform();
}

bool SystemPlatformMade() { return platform_made; }

}  // namespace copylaunch
