// SPDX-License-Identifier: MIT
// FAILING(name, DLL, kind, returned on failure, errors...): the imports that
// can fail, each with up to four errors (GetLastError or errno after it; a
// trailing 0: none). shim_exports.py reads this list, and fails the build
// when the tool imports a call that is neither here nor among its calls that
// cannot fail.
FAILING(AddVectoredExceptionHandler, "kernel32.dll", Kind::kWin32, 0,
        ERROR_NOT_ENOUGH_MEMORY, 0)
FAILING(CloseHandle, "kernel32.dll", Kind::kClose, FALSE, ERROR_IO_DEVICE, 0)
FAILING(CreateEventA, "kernel32.dll", Kind::kWin32, 0, ERROR_NOT_ENOUGH_MEMORY,
        0)
// The last: no such entry, as a share's server answers for a file that its
// client's cached attributes still show.
FAILING(CreateFileW, "kernel32.dll", Kind::kWin32, kMinus1, ERROR_ACCESS_DENIED,
        ERROR_SHARING_VIOLATION, ERROR_FILE_NOT_FOUND)
FAILING(CreateSemaphoreA, "kernel32.dll", Kind::kWin32, 0,
        ERROR_NOT_ENOUGH_MEMORY, 0)
// The last two: the name gone already, where a share's cached attributes
// still showed the file.
FAILING(DeleteFileW, "kernel32.dll", Kind::kWin32, FALSE, ERROR_ACCESS_DENIED,
        ERROR_SHARING_VIOLATION, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND)
FAILING(DuplicateHandle, "kernel32.dll", Kind::kWin32, FALSE,
        ERROR_NOT_ENOUGH_MEMORY, 0)
FAILING(FlushFileBuffers, "kernel32.dll", Kind::kWin32, FALSE, ERROR_IO_DEVICE,
        ERROR_DISK_FULL)
// The words of an error code for the cause line at a console.
FAILING(FormatMessageW, "kernel32.dll", Kind::kWin32, 0,
        ERROR_NOT_ENOUGH_MEMORY, ERROR_MR_MID_NOT_FOUND)
FAILING(GetConsoleMode, "kernel32.dll", Kind::kWin32, FALSE,
        ERROR_INVALID_HANDLE, 0)
FAILING(GetConsoleOutputCP, "kernel32.dll", Kind::kWin32, 0,
        ERROR_INVALID_HANDLE, 0)
FAILING(GetFileAttributesW, "kernel32.dll", Kind::kWin32, k32Minus1,
        ERROR_ACCESS_DENIED, ERROR_BAD_NETPATH)
FAILING(GetFileInformationByHandle, "kernel32.dll", Kind::kWin32, FALSE,
        ERROR_ACCESS_DENIED, ERROR_IO_DEVICE)
// FILE_TYPE_UNKNOWN with an error set, as for a handle that went bad.
FAILING(GetFileType, "kernel32.dll", Kind::kWin32, 0, ERROR_INVALID_HANDLE, 0)
FAILING(GetFinalPathNameByHandleW, "kernel32.dll", Kind::kWin32, 0,
        ERROR_NOT_ENOUGH_MEMORY, ERROR_PATH_NOT_FOUND)
FAILING(GetHandleInformation, "kernel32.dll", Kind::kWin32, FALSE,
        ERROR_INVALID_HANDLE, 0)
FAILING(GetModuleFileNameA, "kernel32.dll", Kind::kWin32, 0,
        ERROR_INSUFFICIENT_BUFFER, 0)
FAILING(GetModuleHandleW, "kernel32.dll", Kind::kWin32, 0, ERROR_MOD_NOT_FOUND,
        0)
FAILING(GetProcAddress, "kernel32.dll", Kind::kWin32, 0, ERROR_PROC_NOT_FOUND,
        0)
FAILING(GetProcessAffinityMask, "kernel32.dll", Kind::kWin32, FALSE,
        ERROR_ACCESS_DENIED, 0)
FAILING(GetStdHandle, "kernel32.dll", Kind::kWin32, kMinus1,
        ERROR_INVALID_HANDLE, 0)
FAILING(GetThreadContext, "kernel32.dll", Kind::kWin32, FALSE,
        ERROR_ACCESS_DENIED, 0)
FAILING(GetThreadPriority, "kernel32.dll", Kind::kWin32, 0x7FFFFFFF,
        ERROR_INVALID_HANDLE, 0)
FAILING(LoadLibraryW, "kernel32.dll", Kind::kWin32, 0, ERROR_MOD_NOT_FOUND,
        ERROR_NOT_ENOUGH_MEMORY)
FAILING(MultiByteToWideChar, "kernel32.dll", Kind::kWin32, 0,
        ERROR_NO_UNICODE_TRANSLATION, ERROR_INSUFFICIENT_BUFFER)
FAILING(OpenProcess, "kernel32.dll", Kind::kWin32, 0, ERROR_ACCESS_DENIED, 0)
FAILING(ReadFile, "kernel32.dll", Kind::kRead, FALSE, ERROR_IO_DEVICE,
        ERROR_LOCK_VIOLATION)
FAILING(ReleaseSemaphore, "kernel32.dll", Kind::kWin32, FALSE,
        ERROR_TOO_MANY_POSTS, 0)
FAILING(ResetEvent, "kernel32.dll", Kind::kWin32, FALSE, ERROR_INVALID_HANDLE,
        0)
FAILING(ResumeThread, "kernel32.dll", Kind::kWin32, k32Minus1,
        ERROR_ACCESS_DENIED, 0)
FAILING(SetEvent, "kernel32.dll", Kind::kWin32, FALSE, ERROR_INVALID_HANDLE, 0)
FAILING(SetFilePointer, "kernel32.dll", Kind::kWin32, k32Minus1,
        ERROR_IO_DEVICE, 0)
FAILING(SetProcessAffinityMask, "kernel32.dll", Kind::kWin32, FALSE,
        ERROR_ACCESS_DENIED, 0)
FAILING(SetThreadContext, "kernel32.dll", Kind::kWin32, FALSE,
        ERROR_ACCESS_DENIED, 0)
FAILING(SetThreadPriority, "kernel32.dll", Kind::kWin32, FALSE,
        ERROR_ACCESS_DENIED, 0)
FAILING(SuspendThread, "kernel32.dll", Kind::kWin32, k32Minus1,
        ERROR_ACCESS_DENIED, 0)
FAILING(TerminateProcess, "kernel32.dll", Kind::kWin32, FALSE,
        ERROR_ACCESS_DENIED, 0)
FAILING(TlsAlloc, "kernel32.dll", Kind::kWin32, k32Minus1, ERROR_NO_MORE_ITEMS,
        0)
FAILING(TlsSetValue, "kernel32.dll", Kind::kWin32, FALSE,
        ERROR_NOT_ENOUGH_MEMORY, 0)
FAILING(VirtualAlloc, "kernel32.dll", Kind::kWin32, 0, ERROR_NOT_ENOUGH_MEMORY,
        ERROR_COMMITMENT_LIMIT)
FAILING(VirtualFree, "kernel32.dll", Kind::kWin32, FALSE,
        ERROR_INVALID_PARAMETER, 0)
FAILING(VirtualProtect, "kernel32.dll", Kind::kWin32, FALSE,
        ERROR_NOT_ENOUGH_MEMORY, 0)
FAILING(VirtualQuery, "kernel32.dll", Kind::kWin32, 0, ERROR_INVALID_PARAMETER,
        0)
FAILING(WaitForMultipleObjects, "kernel32.dll", Kind::kWin32, k32Minus1,
        ERROR_INVALID_HANDLE, 0)
FAILING(WaitForSingleObject, "kernel32.dll", Kind::kWin32, k32Minus1,
        ERROR_INVALID_HANDLE, 0)
FAILING(WideCharToMultiByte, "kernel32.dll", Kind::kWin32, 0,
        ERROR_INSUFFICIENT_BUFFER, ERROR_NO_UNICODE_TRANSLATION)
FAILING(WriteFile, "kernel32.dll", Kind::kWrite, FALSE, ERROR_DISK_FULL,
        ERROR_NO_DATA)
FAILING(ShellExecuteA, "shell32.dll", Kind::kWin32, SE_ERR_NOASSOC,
        ERROR_NO_ASSOCIATION, 0)
FAILING(__getmainargs, "msvcrt.dll", Kind::kCrt, kMinus1, ENOMEM, 0)
FAILING(_beginthreadex, "msvcrt.dll", Kind::kCrt, 0, EAGAIN, 0)
FAILING(_close, "msvcrt.dll", Kind::kCrt, kMinus1, EBADF, 0)
FAILING(_onexit, "msvcrt.dll", Kind::kCrt, 0, ENOMEM, 0)
FAILING(_read, "msvcrt.dll", Kind::kCrt, kMinus1, EIO, 0)
FAILING(_strdup, "msvcrt.dll", Kind::kCrt, 0, ENOMEM, 0)
FAILING(calloc, "msvcrt.dll", Kind::kCrt, 0, ENOMEM, 0)
FAILING(fprintf, "msvcrt.dll", Kind::kCrt, kMinus1, ENOSPC, 0)
FAILING(fputc, "msvcrt.dll", Kind::kCrt, kMinus1, ENOSPC, 0)
FAILING(fputs, "msvcrt.dll", Kind::kCrt, kMinus1, ENOSPC, 0)
FAILING(fwrite, "msvcrt.dll", Kind::kCrt, 0, ENOSPC, 0)
FAILING(malloc, "msvcrt.dll", Kind::kCrt, 0, ENOMEM, 0)
FAILING(printf, "msvcrt.dll", Kind::kCrt, kMinus1, ENOSPC, 0)
FAILING(realloc, "msvcrt.dll", Kind::kCrt, 0, ENOMEM, 0)
FAILING(signal, "msvcrt.dll", Kind::kCrt, kMinus1, EINVAL, 0)
FAILING(vfprintf, "msvcrt.dll", Kind::kCrt, kMinus1, ENOSPC, 0)
