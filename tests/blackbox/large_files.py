# SPDX-License-Identifier: MIT
"""Large test files whose bytes show a MiB out of place, and their digests."""
import hashlib
import os

MIB = 1 << 20


def write_patterned(path, size, seed=None):
    """Writes size bytes, no hole in them: one MiB (random, or made from the
    seed so that runs repeat), each copy of it stamped with its place so that
    a MiB out of order shows. Returns the data's SHA-256."""
    if seed is None:
        pattern = bytearray(os.urandom(MIB))
    else:
        pattern = bytearray(hashlib.sha256(seed).digest() * (MIB // 32))
    digest = hashlib.sha256()
    with open(path, "wb") as file:
        for start in range(0, size, MIB):
            pattern[:8] = start.to_bytes(8, "little")
            chunk = memoryview(pattern)[:min(MIB, size - start)]
            file.write(chunk)
            digest.update(chunk)
    return digest.hexdigest()


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        while True:
            chunk = file.read(4 * MIB)
            if not chunk:
                return digest.hexdigest()
            digest.update(chunk)


def write_sparse(path, size, blocks):
    """Writes the (offset, length) blocks of bytes made from their offsets
    and sets the size: everything else is a hole."""
    with open(path, "wb") as file:
        for offset, length in blocks:
            file.seek(offset)
            file.write(hashlib.shake_256(offset.to_bytes(8, "little")).digest(length))
        file.truncate(size)


def data_ranges(path):
    """The file's data as its file system tells it: (start, end) pairs."""
    ranges = []
    fd = os.open(path, os.O_RDONLY)
    try:
        size = os.fstat(fd).st_size
        at = 0
        while at < size:
            try:
                start = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:  # ENXIO: no data after
                break
            at = os.lseek(fd, start, os.SEEK_HOLE)
            ranges.append((start, at))
    finally:
        os.close(fd)
    return ranges


def sparse_difference(expected, copy):
    """None when the files hold the same bytes; else where they differ. Only
    the ranges where either holds data are read: elsewhere both read as
    zeros."""
    if os.stat(expected).st_size != os.stat(copy).st_size:
        return "sizes %d and %d" % (os.stat(expected).st_size, os.stat(copy).st_size)
    with open(expected, "rb") as one, open(copy, "rb") as other:
        for start, end in sorted(data_ranges(expected) + data_ranges(copy)):
            for at in range(start, end, 4 * MIB):
                length = min(4 * MIB, end - at)
                if os.pread(one.fileno(), length, at) != os.pread(other.fileno(), length, at):
                    return "bytes at %d" % at
    return None
