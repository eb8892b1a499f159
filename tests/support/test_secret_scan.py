"""secret_scan finds a recorded secret in each of its encodings, says where
without showing it, passes over the ledger and a backup's ciphertext, and
finds nothing in a folder without it."""

import base64
import os
import shutil
import subprocess
import tempfile
import unittest

SCAN = os.environ["UVO_SECRET_SCAN"]


def b64(data, url, pad):
    text = (base64.urlsafe_b64encode if url else base64.b64encode)(data).decode()
    return text if pad else text.rstrip("=")


class SecretScan(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="uvo-scan-")
        self.addCleanup(shutil.rmtree, self.root)
        self.ledger = os.path.join(self.root, "ledger")
        os.makedirs(self.ledger)
        self.secret = bytes(range(200, 232))
        with open(os.path.join(self.ledger, "1.txt"), "w") as f:
            f.write(self.secret.hex() + "\n")

    def write(self, name, data):
        path = os.path.join(self.root, "data", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def scan(self):
        return subprocess.run([SCAN, self.ledger, self.root], capture_output=True, text=True)

    def test_each_encoding_is_found_and_named(self):
        s = self.secret
        forms = {"raw bytes": s, "hex": s.hex().encode(), "upper-case hex": s.hex().upper().encode(),
                 "base64": b64(s, False, True).encode(),
                 "unpadded base64": b64(s, False, False).encode(),
                 "padded base64url": b64(s, True, True).encode(),
                 "base64url": b64(s, True, False).encode()}
        for i, (name, form) in enumerate(forms.items()):
            self.write(f"f{i}", b"x" * (i * 4099) + form + b"y")
        # Far into a sparse file, past its hole.
        with open(os.path.join(self.root, "data", "sparse"), "wb") as f:
            f.seek(64 << 20)
            f.write(s.hex().encode())
        result = self.scan()
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        for name in forms:
            self.assertRegex(result.stdout, f"f\\d: device secret 1 as {name} at byte \\d+\n")
        self.assertIn(f"sparse: device secret 1 as hex at byte {64 << 20}", result.stdout)
        for form in forms.values():
            self.assertNotIn(form.decode("latin-1"), result.stdout)

    def test_nothing_found_without_the_secret(self):
        # A backup holds the secret only encrypted; the ledger is not searched.
        self.write("backup.json", b'{"ciphertext": "' + b64(os.urandom(120), True, False).encode()
                   + b'"}')
        self.write("almost", self.secret[:31] + b"!" + self.secret.hex()[:-1].encode())
        result = self.scan()
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("1 device secrets searched for in 2 files", result.stdout)


if __name__ == "__main__":
    unittest.main()
