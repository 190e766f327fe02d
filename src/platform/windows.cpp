// The platform on Windows: kernel32 for the console, the files and the
// process, shell32 for the launch.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>

#include <cstdint>
#include <string>

#include "platform/path_conversion.h"
#include "platform/platform.h"
#include "platform/windows_answers.h"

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

HANDLE HandleOf(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

const wchar_t* WideText(const WidePath& path) {
  return reinterpret_cast<const wchar_t*>(path.c_str());
}

int ConvertMultiByte(std::uint32_t code_page, std::uint32_t flags,
                     const char* bytes, int count, char16_t* units, int room) {
  return MultiByteToWideChar(code_page, flags, bytes, count,
                             reinterpret_cast<wchar_t*>(units), room);
}

class WindowsPlatform final : public Platform {
 public:
  std::uint32_t ReadAnsiCodePage() override {
    if (!code_page_read_) {
      code_page_ = GetACP();
      code_page_read_ = true;
    }
    return code_page_;
  }

  void FetchStandardHandles() override {
    input_ = GetStdHandle(STD_INPUT_HANDLE);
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
    const DWORD attributes = GetFileAttributesW(WideText(Widen(path)));
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  bool RemoveFile(const PathText& path) override {
    return DeleteFileW(WideText(Widen(path))) != 0;
  }

  void PauseMilliseconds(std::uint32_t milliseconds) override {
    Sleep(milliseconds);
  }

  bool IdentifyFile(const PathText& path, bool follow_links,
                    FileIdentity& identity) override {
    // No access rights: the entry is only looked at, so no share mode that
    // another process holds refuses the opening. Directories open only with
    // backup semantics.
    const DWORD flags = follow_links ? FILE_FLAG_BACKUP_SEMANTICS
                                     : FILE_FLAG_OPEN_REPARSE_POINT |
                                           FILE_FLAG_BACKUP_SEMANTICS;
    const HANDLE handle = CreateFileW(WideText(Widen(path)), 0, FullSharing,
                                      nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    if (!known) return false;
    identity.volume = information.dwVolumeSerialNumber;
    identity.index = static_cast<std::uint64_t>(information.nFileIndexHigh)
                         << 32 |
                     information.nFileIndexLow;
    identity.link_count = information.nNumberOfLinks;
    return true;
  }

  bool OpenSourceFile(const PathText& path, FileHandle& handle,
                      FilePermissions& permissions) override {
    const HANDLE opened =
        CreateFileW(WideText(Widen(path)), GENERIC_READ, FILE_SHARE_READ,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    const HANDLE created =
        CreateFileW(WideText(Widen(path)), GENERIC_READ | GENERIC_WRITE, 0,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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

  void ReleaseBlock(char* block, std::int64_t) override {
    VirtualFree(block, 0, MEM_RELEASE);
  }

  std::uintptr_t OpenWithShell(const PathText& path) override {
    return reinterpret_cast<std::uintptr_t>(ShellExecuteA(
        nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  }

  int CaptureReturnAddresses(std::uintptr_t* into, int most) override {
    if (most <= 0) return 0;
    // Skip this function's own frame.
    const int captured = RtlCaptureStackBackTrace(
        1, static_cast<DWORD>(most), reinterpret_cast<void**>(into), nullptr);
    // The walk can run on past the thread's first frame (Wine's does); a
    // return address of 0 is where the calls that led here end.
    for (int i = 0; i < captured; ++i) {
      if (into[i] == 0) return i;
    }
    return captured;
  }

  void EndProcess(std::uint32_t status) override { ExitProcess(status); }

 private:
  WidePath Widen(const PathText& path) {
    return WidenPath(path, ReadAnsiCodePage(), ConvertMultiByte);
  }

  bool code_page_read_ = false;
  std::uint32_t code_page_ = 0;
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  HANDLE error_ = nullptr;
};

}  // namespace

Platform& SystemPlatform(int, char**) {
  static WindowsPlatform platform;
  return platform;
}

}  // namespace copylaunch
