# SPDX-License-Identifier: MIT
"""Builds the Windows Installer package from packaging/copylaunch.wxs.

  msi.py VERSION TOOL MANUAL SOURCE_DIR OUT.msi

packs TOOL (copylaunch.exe), MANUAL (the manual page rendered as
copylaunch.html) and SOURCE_DIR's LICENSE, README.md and CHANGELOG.md with
wixl, then adds the system PATH entry, which wixl's
schema cannot express, straight into the package's tables with msibuild.
The ProductCode is derived from the UpgradeCode and VERSION, so a version
has one ProductCode and every new version a new one.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "copylaunch.wxs")
DOCUMENTS = ("LICENSE", "README.md", "CHANGELOG.md")

# The folder at the end of the system PATH: "=" sets it on install, "-"
# takes it out on removal, "*" is the system environment, and "[~];" keeps
# what PATH already holds before it.
PATH_ENTRY = ("PATH", "=-*PATH", "[~];[INSTALLDIR]", "SearchPath")
# Where Windows Installer's standard sequence puts the two actions.
ENVIRONMENT_ACTIONS = (("RemoveEnvironmentStrings", 3300),
                       ("WriteEnvironmentStrings", 5200))


def upgrade_code():
    with open(SOURCE, encoding="utf-8") as file:
        return re.search(r'UpgradeCode="([0-9A-F-]{36})"', file.read()).group(1)


def product_code(version):
    return "{%s}" % str(uuid.uuid5(uuid.UUID(upgrade_code()), version)).upper()


def windows_version(version):
    # Windows Installer compares the first three fields, each below 256
    # for the first two and below 65536 for the third.
    parts = version.split(".")
    if not 1 <= len(parts) <= 4 or not all(p.isdigit() for p in parts):
        sys.exit("msi.py: %r is not a version Windows Installer takes" % version)
    major, minor, build = (list(map(int, parts)) + [0, 0])[:3]
    if major > 255 or minor > 255 or build > 65535:
        sys.exit("msi.py: %r is beyond Windows Installer's version range" % version)
    return version


def build(version, tool, manual, source_dir, out):
    with tempfile.TemporaryDirectory() as stage:
        # wixl takes sources relative to the folder it runs in.
        shutil.copyfile(tool, os.path.join(stage, "copylaunch.exe"))
        shutil.copyfile(manual, os.path.join(stage, "copylaunch.html"))
        for name in DOCUMENTS:
            shutil.copyfile(os.path.join(source_dir, name), os.path.join(stage, name))
        staged = os.path.join(stage, "copylaunch.msi")
        subprocess.run(["wixl", "-a", "x64", "-D", "Version=" + windows_version(version),
                        "-D", "ProductCode=" + product_code(version),
                        "-o", staged, SOURCE], cwd=stage, check=True)
        queries = [
            "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, "
            "`Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, "
            "`Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)",
            "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) "
            "VALUES ('%s', '%s', '%s', '%s')" % PATH_ENTRY]
        queries += ["INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) "
                    "VALUES ('%s', %d)" % action for action in ENVIRONMENT_ACTIONS]
        command = ["msibuild", staged]
        for query in queries:
            command += ["-q", query]
        subprocess.run(command, check=True)
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        shutil.move(staged, out)


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    build(*sys.argv[1:])
