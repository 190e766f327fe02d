# SPDX-License-Identifier: MIT
"""The Windows Installer package: its tables as msiinfo reads them, and its
install, upgrade, refused downgrade and removal by Wine's msiexec in a
throwaway prefix, with the tool then found through the system PATH."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

MSI = os.environ["COPYLAUNCH_MSI"]
VERSION = os.environ["COPYLAUNCH_VERSION"]
TOOL = os.environ["COPYLAUNCH"]
MANUAL = os.environ["COPYLAUNCH_WINDOWS_MANUAL"]
MARKER = os.environ["COPYLAUNCH_MARKER_NEW"]
# What Wine writes when it could not start a program at all.
WINE_DID_NOT_START = re.compile(
    rb"^(wine client error|wine: (could not|cannot|failed to))", re.M)
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
BUILD_MSI = os.path.join(SOURCE_DIR, "packaging", "msi.py")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "blackbox"))
from status_lines import COPING, DELETED, OK, STARTING  # noqa: E402

UPGRADE_CODE = "{B6D7DAFC-36EB-4327-B321-853DDED26CDD}"
DOCUMENTS = ("LICENSE", "README.md", "CHANGELOG.md")
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
FOLDER = "C:\\Program Files\\copylaunch\\"
# Windows Installer's "fatal error during installation"; Wine hands a Linux
# parent only the low eight bits of an exit code.
INSTALL_FAILURE = 1603


def product_code(version):
    return "{%s}" % str(uuid.uuid5(uuid.UUID(UPGRADE_CODE), version)).upper()


def next_version(version):
    major, minor, patch = version.split(".")
    return "%s.%s.%d" % (major, minor, int(patch) + 1)


def previous_release():
    """The release before this one, from CHANGELOG.md, which users upgrade from."""
    with open(os.path.join(SOURCE_DIR, "CHANGELOG.md"), encoding="utf-8") as file:
        released = re.findall(r"^## \[([^\]]+)\] - \d{4}-\d{2}-\d{2}$", file.read(), re.M)
    assert released[0] == VERSION, "CHANGELOG.md's newest release is " + released[0]
    return released[1]


def table(package, name):
    """The rows of a table, as tuples, from msiinfo's export."""
    exported = subprocess.run(["msiinfo", "export", package, name], capture_output=True,
                              text=True, check=True).stdout.splitlines()
    # The column names, their types, the table's name with its keys, rows.
    return {tuple(line.split("\t")) for line in exported[3:]}


def properties(package):
    return dict(table(package, "Property"))


def build_package(version, tool, out):
    subprocess.run([sys.executable, BUILD_MSI, version, tool, MANUAL, SOURCE_DIR, out],
                   check=True)


class PackageTables(unittest.TestCase):
    def test_name_product_and_add_remove_programs_entry(self):
        self.assertEqual(os.path.basename(MSI), "copylaunch-%s-x64.msi" % VERSION)
        found = properties(MSI)
        self.assertEqual(found["ProductName"], "copylaunch")
        self.assertEqual(found["ProductVersion"], VERSION)
        self.assertEqual(found["Manufacturer"], "The copylaunch authors")
        self.assertEqual(found["UpgradeCode"], UPGRADE_CODE)
        self.assertEqual(found["ProductCode"], product_code(VERSION))
        self.assertEqual(found["ALLUSERS"], "1")
        self.assertIn("MIT License", found["ARPCOMMENTS"])
        self.assertIn("copylaunch SOURCE DEST", found["ARPCOMMENTS"])
        self.assertRegex(found["ARPCONTACT"], r"^The copylaunch authors <[^@>]+@copylaunch\.[a-z]+>$")
        summary = subprocess.run(["msiinfo", "suminfo", MSI], capture_output=True,
                                 text=True, check=True).stdout
        self.assertIn("\nTemplate: x64;1033\n", summary)

    def test_a_newer_version_replaces_and_an_older_one_is_refused(self):
        self.assertEqual(table(MSI, "Upgrade"), {
            (UPGRADE_CODE, "", VERSION, "", "1", "", "WIX_UPGRADE_DETECTED"),
            (UPGRADE_CODE, VERSION, "", "", "2", "", "WIX_DOWNGRADE_DETECTED")})
        self.assertEqual(table(MSI, "LaunchCondition"), {
            ("NOT WIX_DOWNGRADE_DETECTED",
             "A newer version of copylaunch is already installed.")})
        sequence = {action: int(number) for action, _, number
                    in table(MSI, "InstallExecuteSequence")}
        # The older product goes before this one's files are put in place.
        self.assertLess(sequence["FindRelatedProducts"], sequence["LaunchConditions"])
        self.assertLess(sequence["InstallValidate"], sequence["RemoveExistingProducts"])
        self.assertLess(sequence["RemoveExistingProducts"], sequence["InstallInitialize"])

    def test_files_in_program_files_and_the_path_entry(self):
        self.assertEqual({row[2] for row in table(MSI, "File")},
                         {"copylaunch.exe", "copylaunch.html", *DOCUMENTS})
        self.assertIn(("INSTALLDIR", "ProgramFiles64Folder", "copylaunch"),
                      table(MSI, "Directory"))
        components = {row[0]: row for row in table(MSI, "Component")}
        # 256: a 64-bit component.
        self.assertEqual({name: row[3] for name, row in components.items()},
                         {"Tool": "256", "SearchPath": "256"})
        self.assertEqual(table(MSI, "Environment"),
                         {("PATH", "=-*PATH", "[~];[INSTALLDIR]", "SearchPath")})
        sequence = {action: int(number) for action, _, number
                    in table(MSI, "InstallExecuteSequence")}
        self.assertLess(sequence["InstallInitialize"], sequence["RemoveEnvironmentStrings"])
        self.assertLess(sequence["WriteEnvironmentStrings"], sequence["InstallFinalize"])

    def test_every_version_has_its_own_product_code(self):
        with tempfile.TemporaryDirectory() as folder:
            newer = os.path.join(folder, "newer.msi")
            build_package(next_version(VERSION), TOOL, newer)
            found = properties(newer)
        self.assertEqual(found["UpgradeCode"], UPGRADE_CODE)
        self.assertEqual(found["ProductCode"], product_code(next_version(VERSION)))
        self.assertNotEqual(found["ProductCode"], product_code(VERSION))


class WinePrefix:
    """A Wine prefix of its own, made at start and removed with its server."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="copylaunch-msi-")
        self.environment = dict(os.environ, WINEPREFIX=os.path.join(self.folder, "prefix"),
                                WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                                LC_ALL="C.UTF-8")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.environment.pop(name, None)
        self.run(["wineboot", "--init"])
        self.run(["wineserver", "--wait"])

    def close(self):
        subprocess.run(["wineserver", "--kill"], env=self.environment,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.folder, ignore_errors=True)

    def run(self, command, cwd=None):
        return subprocess.run(command, env=self.environment, cwd=cwd or self.folder,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)

    def msiexec(self, *arguments):
        # Wine may fail to start a program at all under load, and says so
        # (cmake/wine-run.sh reads the same words); only such a start is made
        # again, never a failure of msiexec itself.
        for _ in range(3):
            run = self.run(["wine", "msiexec", *arguments])
            self.run(["wineserver", "--wait"])
            if run.returncode == 0 or not WINE_DID_NOT_START.search(run.stderr):
                break
        if run.returncode != 0:
            sys.stderr.write("msiexec %s: exit %d\n%s" % (
                " ".join(arguments), run.returncode,
                run.stderr.decode("utf-8", "replace")[-2000:]))
        return run.returncode

    def unix(self, *windows_path):
        return os.path.join(self.environment["WINEPREFIX"], "drive_c", *windows_path)

    def query(self, key, *arguments):
        run = self.run(["wine", "reg", "query", key, *arguments])
        return run.stdout.decode("utf-8", "replace").replace("\r\n", "\n")

    def path_entries(self):
        value = re.search(r"^[ \t]+PATH[ \t]+REG_(?:EXPAND_)?SZ[ \t]+(.*)$",
                          self.query(ENVIRONMENT, "/v", "PATH"), re.M)
        return value.group(1).split(";")

    def installed_products(self):
        """(product code, display version) of each entry named copylaunch."""
        found = []
        for block in self.query(UNINSTALL, "/s").split("\n\n"):
            key = re.match(r"^HKEY_LOCAL_MACHINE\\.*\\Uninstall\\(\{[0-9A-F-]+\})$",
                           block.strip().split("\n")[0])
            if key and re.search(r"^[ \t]+DisplayName[ \t]+REG_SZ[ \t]+copylaunch$", block, re.M):
                version = re.search(r"^[ \t]+DisplayVersion[ \t]+REG_SZ[ \t]+(.*)$", block, re.M)
                found.append((key.group(1), version.group(1)))
        return found

    def entry(self, code):
        return dict(re.findall(r"^[ \t]+(\w+)[ \t]+REG_\w+[ \t]+(.*)$",
                               self.query(UNINSTALL + "\\" + code), re.M))


class InstalledUnderWine(unittest.TestCase):
    def setUp(self):
        self.wine = WinePrefix()
        self.addCleanup(self.wine.close)
        self.work = tempfile.mkdtemp(prefix="copylaunch-msi-work-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def read(self, path):
        with open(path, "rb") as file:
            return file.read()

    def install_folder(self):
        return self.wine.unix("Program Files", "copylaunch")

    def assert_tool_found_through_path(self):
        # A new command interpreter, started where no copylaunch is, and a
        # program to copy and start that leaves a marker beside itself.
        shutil.copyfile(MARKER, os.path.join(self.work, "new.exe"))
        run = self.wine.run(["wine", "cmd", "/c", "copylaunch", "new.exe", "app.exe"],
                            cwd=self.work)
        self.assertEqual((run.stdout, run.returncode), (DELETED + COPING + STARTING + OK, 0),
                         run.stderr)
        self.assertEqual(self.read(os.path.join(self.work, "app.exe")), self.read(MARKER))
        marker = os.path.join(self.work, "app.exe.marker")
        deadline = time.monotonic() + 30
        while not os.path.exists(marker) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(marker), "the copied program did not start")
        for name in ("app.exe", "app.exe.marker"):
            os.remove(os.path.join(self.work, name))

    def test_silent_install_puts_the_files_and_the_path_entry_in_place(self):
        self.assertEqual(self.wine.msiexec("/i", MSI, "/qn"), 0)

        self.assertEqual(sorted(os.listdir(self.install_folder())),
                         sorted(["copylaunch.exe", "copylaunch.html", *DOCUMENTS]))
        self.assertEqual(self.read(os.path.join(self.install_folder(), "copylaunch.exe")),
                         self.read(TOOL))
        self.assertEqual(self.read(os.path.join(self.install_folder(), "copylaunch.html")),
                         self.read(MANUAL))
        for name in DOCUMENTS:
            self.assertEqual(self.read(os.path.join(self.install_folder(), name)),
                             self.read(os.path.join(SOURCE_DIR, name)), name)
        self.assertEqual(self.wine.path_entries().count(FOLDER), 1)
        self.assertEqual(self.wine.installed_products(), [(product_code(VERSION), VERSION)])
        entry = self.wine.entry(product_code(VERSION))
        self.assertEqual(entry["Publisher"], "The copylaunch authors")
        self.assertEqual(entry["DisplayVersion"], VERSION)
        self.assertIn("MIT License", entry["Comments"])
        self.assertTrue(entry["Contact"])
        self.assert_tool_found_through_path()

    def test_upgrade_from_the_previous_release_refused_downgrade_and_removal(self):
        older_version = previous_release()
        # The previous release's build: another program of the same code, with
        # bytes after its image, which the loader never reads.
        older_tool = os.path.join(self.work, "copylaunch.exe")
        with open(older_tool, "wb") as file:
            file.write(self.read(TOOL) + b"older build")
        older = os.path.join(self.work, "copylaunch-%s-x64.msi" % older_version)
        build_package(older_version, older_tool, older)
        installed_tool = os.path.join(self.install_folder(), "copylaunch.exe")

        self.assertEqual(self.wine.msiexec("/i", older, "/qn"), 0)
        self.assertEqual(self.wine.installed_products(),
                         [(product_code(older_version), older_version)])
        self.assertEqual(self.read(installed_tool), self.read(older_tool))
        self.assertEqual(self.wine.msiexec("/i", MSI, "/qn"), 0)
        self.assertEqual(self.wine.installed_products(), [(product_code(VERSION), VERSION)])
        self.assertEqual(self.read(installed_tool), self.read(TOOL))
        self.assertEqual(self.wine.path_entries().count(FOLDER), 1)
        self.assert_tool_found_through_path()

        log = os.path.join(self.work, "downgrade.log")
        status = self.wine.msiexec("/i", older, "/qn", "/l*v", "Z:" + log.replace("/", "\\"))
        self.assertIn(status, (INSTALL_FAILURE, INSTALL_FAILURE % 256))
        with open(log, encoding="utf-8", errors="replace") as file:
            self.assertIn("WIX_DOWNGRADE_DETECTED = " + product_code(VERSION), file.read())
        self.assertEqual(self.wine.installed_products(), [(product_code(VERSION), VERSION)])
        self.assertEqual(self.read(installed_tool), self.read(TOOL))

        self.assertEqual(self.wine.msiexec("/x", MSI, "/qn"), 0)
        self.assertFalse(os.path.exists(self.install_folder()))
        self.assertNotIn(FOLDER, self.wine.path_entries())
        self.assertNotIn(FOLDER.rstrip("\\"), self.wine.path_entries())
        self.assertEqual(self.wine.installed_products(), [])

if __name__ == "__main__":
    unittest.main()
