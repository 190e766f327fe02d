# SPDX-License-Identifier: MIT
"""A test copy of a Windows .exe whose imports go to the fault shim, and the
log of the calls the shim saw.

Only the DLL names in the copy's import directory change, to the shim's name
(no longer than any of them); the code and the shipped file stay as they are.
"""
import collections
import re
import struct

SHIM = b"clshim.dll"
SHIMMED = (b"kernel32.dll", b"msvcrt.dll", b"shell32.dll")


def patched_copy(exe, copy):
    with open(exe, "rb") as file:
        image = bytearray(file.read())
    header = struct.unpack_from("<I", image, 0x3C)[0]
    if image[header:header + 4] != b"PE\0\0":
        raise ValueError("%s is no PE file" % exe)
    sections, optional_size = struct.unpack_from("<H12xH", image, header + 6)
    optional = header + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        raise ValueError("%s is no 64-bit PE file" % exe)
    import_rva = struct.unpack_from("<I", image, optional + 112 + 8)[0]
    table = optional + optional_size

    def offset(rva):
        for index in range(sections):
            size, address, _, raw = struct.unpack_from("<IIII", image, table + index * 40 + 8)
            if address <= rva < address + max(size, 1):
                return rva - address + raw
        raise ValueError("RVA %#x is in no section" % rva)

    renamed = []
    descriptor = offset(import_rva)
    while any(image[descriptor:descriptor + 20]):
        name = offset(struct.unpack_from("<I", image, descriptor + 12)[0])
        end = image.index(b"\0", name)
        if bytes(image[name:end]).lower() in SHIMMED:
            renamed.append(bytes(image[name:end]))
            image[name:end] = SHIM.ljust(end - name, b"\0")
        descriptor += 20
    with open(copy, "wb") as file:
        file.write(image)
    return renamed


# One line of the shim's log: the name, the result, the first three
# arguments, and " failed" for a call the shim failed.
LOG_LINE = re.compile(r"^(\w+) ([0-9a-f]{16}) ([0-9a-f]{16}) ([0-9a-f]{16}) ([0-9a-f]{16})"
                      r"( failed)?$")
ShimCall = collections.namedtuple("ShimCall", "name result first second third failed")


def logged_calls(log):
    """The calls in the shim's log file, in their order."""
    calls = []
    with open(log) as file:
        for line in file:
            match = LOG_LINE.match(line.strip())
            if match:
                name, result, first, second, third, failed = match.groups()
                calls.append(ShimCall(name, int(result, 16), int(first, 16),
                                      int(second, 16), int(third, 16), bool(failed)))
    return calls
