# SPDX-License-Identifier: MIT
"""The application manifest as Windows reads it: resource type 24, name 1,
taken from copylaunch.exe's resource section."""
import os
import struct
import unittest
import xml.etree.ElementTree as ElementTree

TOOL = os.environ["COPYLAUNCH"]
RT_MANIFEST = 24
# The manifest a process's loader reads for an executable.
CREATEPROCESS_MANIFEST = 1
RESOURCE_DIRECTORY = 2
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"


class PortableExecutable:
    def __init__(self, image):
        self.image = image
        (pe,) = struct.unpack_from("<I", image, 0x3C)
        if image[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
        optional = pe + 24
        (magic,) = struct.unpack_from("<H", image, optional)
        if magic != 0x20B:
            raise ValueError("not a PE32+ image")
        self.resources, _ = struct.unpack_from("<II", image, optional + 112 + 8 * RESOURCE_DIRECTORY)
        table = optional + optional_size
        self.sections = [struct.unpack_from("<8xIIII", image, table + 40 * i)
                         for i in range(sections)]

    def offset(self, rva):
        for virtual_size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        raise ValueError("RVA 0x%x is in no section" % rva)

    def entries(self, directory):
        """(id, offset of the entry's target, whether it is a directory)."""
        start = self.offset(self.resources) + directory
        named, numbered = struct.unpack_from("<12xHH", self.image, start)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", self.image, start + 16 + 8 * i)
            yield (None if name & 0x80000000 else name, target & 0x7FFFFFFF,
                   bool(target & 0x80000000))

    def resource(self, kind, name):
        """The data of the first language of resource kind/name."""
        level = 0
        for wanted in (kind, name, None):
            for found, target, is_directory in self.entries(level):
                if wanted is None or found == wanted:
                    level = target
                    break
            else:
                raise KeyError((kind, name))
        if is_directory:
            raise ValueError("a resource tree deeper than three levels")
        rva, size = struct.unpack_from("<II", self.image, self.offset(self.resources) + level)
        return self.image[self.offset(rva):self.offset(rva) + size]


class EmbeddedManifest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(TOOL, "rb") as file:
            image = PortableExecutable(file.read())
        cls.manifest = ElementTree.fromstring(image.resource(RT_MANIFEST, CREATEPROCESS_MANIFEST))

    def settings(self):
        return self.manifest.find(ASM_V3 + "application/" + ASM_V3 + "windowsSettings")

    def test_declares_long_path_awareness(self):
        aware = self.settings().findall(SETTINGS_2016 + "longPathAware")
        self.assertEqual([element.text for element in aware], ["true"])

    def test_keeps_the_utf8_code_page_and_the_invoker_level(self):
        self.assertEqual(self.manifest.tag, ASM_V1 + "assembly")
        pages = self.settings().findall(SETTINGS_2019 + "activeCodePage")
        self.assertEqual([element.text for element in pages], ["UTF-8"])
        level = self.manifest.find(".//" + ASM_V3 + "requestedExecutionLevel")
        self.assertEqual(level.get("level"), "asInvoker")


if __name__ == "__main__":
    unittest.main()
