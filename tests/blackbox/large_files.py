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
