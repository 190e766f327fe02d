#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the export table of the fault shim for the tool's .exe.

shim_exports.py OBJDUMP EXE CALLS_HEADER DEF_FILE

Every call the .exe imports from kernel32, msvcrt and shell32 is exported:
the ones that can fail (fault_shim_calls.h) by the shim's own wrapper, every
other one forwarded to its DLL. An import in neither list stops the build.
"""
import re
import subprocess
import sys

SHIMMED_DLLS = ("kernel32.dll", "msvcrt.dll", "shell32.dll")

# Imports that give no failure a caller can meet: they return a value that
# is always there (the current process, the code page, the command line),
# end the process, manage what the caller already owns, or are data.
CANNOT_FAIL = {
    # kernel32
    "DeleteCriticalSection", "EnterCriticalSection", "ExitProcess", "GetACP",
    "GetCommandLineA", "GetCurrentProcess", "GetCurrentProcessId",
    "GetCurrentThread", "GetCurrentThreadId", "GetLastError", "GetStartupInfoA",
    "GetSystemTimeAsFileTime", "GetTickCount64", "InitializeCriticalSection",
    "IsDBCSLeadByteEx", "IsDebuggerPresent", "LeaveCriticalSection",
    "OutputDebugStringA", "QueryPerformanceCounter", "RaiseException",
    "RemoveVectoredExceptionHandler", "RtlCaptureContext", "RtlCaptureStackBackTrace",
    "RtlLookupFunctionEntry", "RtlUnwindEx", "RtlVirtualUnwind", "SetLastError",
    "SetUnhandledExceptionFilter", "Sleep", "TlsGetValue", "TryEnterCriticalSection",
    "__C_specific_handler",
    # msvcrt: data, start-up and ending, the jump pair (a wrapper would
    # break setjmp), and pure functions of their arguments.
    "___lc_codepage_func", "___mb_cur_max_func", "__initenv", "__iob_func",
    "__set_app_type", "__setusermatherr", "_acmdln", "_amsg_exit", "_cexit",
    "_commode", "_endthreadex", "_errno", "_fmode", "_initterm", "_setjmp",
    "_ultoa", "abort", "exit", "free", "localeconv", "longjmp", "memchr",
    "memcmp", "memcpy", "memmove", "memset", "strcmp", "strerror", "strlen",
    "strncmp", "wcslen",
}


def imports(objdump, exe):
    """(DLL, name) for every import of the .exe, from its import table."""
    text = subprocess.run([objdump, "-p", exe], check=True, capture_output=True,
                          text=True).stdout
    found, dll = [], None
    for line in text.splitlines():
        match = re.match(r"\s*DLL Name: (\S+)", line)
        if match:
            dll = match.group(1).lower()
            continue
        match = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
        if dll and match:
            found.append((dll, match.group(1)))
    return found


def main():
    objdump, exe, header, def_file = sys.argv[1:5]
    with open(header) as file:
        failing = {match.group(1): match.group(2).lower() for match in
                   re.finditer(r'^FAILING\((\w+), "([^"]+)"', file.read(), re.M)}
    lines = ["LIBRARY clshim.dll", "EXPORTS"]
    lines += ["  %s=Shim_%s" % (name, name) for name in sorted(failing)]
    unknown = []
    for dll, name in imports(objdump, exe):
        if dll not in SHIMMED_DLLS or name in failing:
            continue
        if name not in CANNOT_FAIL:
            unknown.append("%s!%s" % (dll, name))
        lines.append("  %s=%s.%s" % (name, dll[:-4], name))
    if unknown:
        sys.exit("shim_exports.py: say in fault_shim_calls.h how these fail, or "
                 "here why they cannot: " + ", ".join(unknown))
    with open(def_file, "w") as file:
        file.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
