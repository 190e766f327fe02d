# SPDX-License-Identifier: MIT
"""Signs a Windows file in place with an Authenticode SHA-256 signature.

  sign.py FILE PKCS12 PASSWORD_FILE [TIMESTAMP_URL]

The password is read by osslsigncode from PASSWORD_FILE, so it never stands
on a command line. Without TIMESTAMP_URL the signature carries no
timestamp, and it holds only while the certificate does.
"""
import os
import subprocess
import sys


def sign(path, pkcs12, password_file, timestamp_url=""):
    signed = path + ".signed"
    command = ["osslsigncode", "sign", "-pkcs12", pkcs12, "-readpass", password_file,
               "-h", "sha256", "-n", "copylaunch"]
    if timestamp_url:
        command += ["-ts", timestamp_url]
    try:
        subprocess.run(command + ["-in", path, "-out", signed], check=True,
                       stdout=subprocess.DEVNULL)
        # The signed file takes the place of the unsigned one at once, so no
        # half-written file is left under the build's name.
        os.replace(signed, path)
    finally:
        if os.path.exists(signed):
            os.remove(signed)


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    sign(*sys.argv[1:])
