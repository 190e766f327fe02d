# SPDX-License-Identifier: MIT
"""Authenticode signing by packaging/sign.py, with a throwaway self-signed
certificate made here: the signed copies of copylaunch.exe and of the MSI
verify against that certificate, and the signed tool is left at
COPYLAUNCH_SIGNED_TOOL for the black-box suite to run."""
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ["COPYLAUNCH"]
MSI = os.environ["COPYLAUNCH_MSI"]
SIGNED_TOOL = os.environ["COPYLAUNCH_SIGNED_TOOL"]
# Whether this build was configured to sign what it makes.
BUILD_SIGNS = os.environ.get("COPYLAUNCH_SIGN_PKCS12", "") != ""
SIGN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                    "packaging", "sign.py")


def verify(path, certificate=None):
    command = ["osslsigncode", "verify", "-in", path]
    if certificate:
        command += ["-CAfile", certificate]
    return subprocess.run(command, capture_output=True, text=True)


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The key and its password live only in this folder, for this run.
        folder = tempfile.TemporaryDirectory()
        cls.addClassCleanup(folder.cleanup)
        cls.folder = folder.name
        os.chmod(cls.folder, 0o700)
        key = os.path.join(cls.folder, "key.pem")
        cls.certificate = os.path.join(cls.folder, "certificate.pem")
        cls.pkcs12 = os.path.join(cls.folder, "signer.p12")
        cls.password = os.path.join(cls.folder, "password")
        with open(os.open(cls.password, os.O_WRONLY | os.O_CREAT, 0o600), "w") as file:
            file.write(secrets.token_urlsafe(24))
        quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:3072", "-nodes",
                        "-keyout", key, "-out", cls.certificate, "-days", "2",
                        "-subj", "/CN=copylaunch test signer",
                        "-addext", "extendedKeyUsage=codeSigning"], **quiet)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cls.certificate,
                        "-out", cls.pkcs12, "-passout", "file:" + cls.password], **quiet)

    def signed_copy(self, source, name):
        copy = os.path.join(self.folder, name)
        shutil.copyfile(source, copy)
        subprocess.run([sys.executable, SIGN, copy, self.pkcs12, self.password], check=True)
        return copy

    def assert_signed_by_the_certificate(self, path):
        run = verify(path, self.certificate)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("Signature verification: ok", run.stdout)
        self.assertRegex(run.stdout, r"(?m)^Message digest algorithm\s*: SHA256")
        self.assertIn("Subject: /CN=copylaunch test signer", run.stdout)

    def test_signed_tool_verifies_and_is_kept_for_the_blackbox_suite(self):
        signed = self.signed_copy(TOOL, "copylaunch.exe")
        self.assert_signed_by_the_certificate(signed)
        # Another certificate does not vouch for it.
        other = os.path.join(self.folder, "other.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-keyout", os.path.join(self.folder, "other.key"), "-out", other,
                        "-days", "2", "-subj", "/CN=someone else"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertNotEqual(verify(signed, other).returncode, 0)
        os.makedirs(os.path.dirname(SIGNED_TOOL), exist_ok=True)
        shutil.copy(signed, SIGNED_TOOL)

    def test_signed_package_verifies(self):
        self.assert_signed_by_the_certificate(self.signed_copy(MSI, "copylaunch.msi"))

    def test_a_changed_byte_breaks_the_signature(self):
        signed = self.signed_copy(TOOL, "changed.exe")
        with open(signed, "r+b") as file:
            # A byte of the code, well inside the image.
            file.seek(0x1000)
            byte = file.read(1)
            file.seek(0x1000)
            file.write(bytes([byte[0] ^ 0xFF]))
        self.assertNotEqual(verify(signed, self.certificate).returncode, 0)

    @unittest.skipIf(BUILD_SIGNS, "this build signs what it makes")
    def test_build_without_a_certificate_signs_nothing(self):
        for path in (TOOL, MSI):
            run = verify(path)
            self.assertNotEqual(run.returncode, 0, path)
            self.assertRegex(run.stdout + run.stderr, r"No signature found|has no signature", path)


if __name__ == "__main__":
    unittest.main()
