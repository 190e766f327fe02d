# SPDX-License-Identifier: MIT
"""A folder of links to the system's programs, leaving some out.

PATH set to it decides which desktop opener the tool finds, while everything
else a script needs is still there.
"""
import os
import tempfile

SYSTEM_FOLDERS = ("/usr/local/bin", "/usr/bin", "/bin")

# What xdg-open would try after its own lookup: with these left out, a type
# nothing handles is refused.
VIEWERS_AND_BROWSERS = ("run-mailcap", "see", "www-browser", "x-www-browser",
                        "links2", "elinks", "links", "lynx", "w3m", "firefox",
                        "chromium", "epiphany", "konqueror")


class ProgramFolder:
    def __init__(self, leave_out):
        self._folder = tempfile.TemporaryDirectory()
        self.path = self._folder.name
        for system in SYSTEM_FOLDERS:
            if not os.path.isdir(system):
                continue
            for name in os.listdir(system):
                link = os.path.join(self.path, name)
                if name in leave_out or os.path.lexists(link):
                    continue
                target = os.path.join(system, name)
                if os.path.isfile(target) and os.access(target, os.X_OK):
                    os.symlink(target, link)

    def cleanup(self):
        self._folder.cleanup()
