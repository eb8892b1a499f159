"""Harness for end-to-end tests of UVO in its real engine.

Start the app under WebKitWebDriver with `--automation --keychain memory` on
a fresh data directory and drive it with Selenium:

    with UvoApp() as app:
        app.wait_for_page()
        app.driver.find_element(...)
        app.invoke("e2e_echo", {"a": 1})   # -> {"ok": True, "value": ...}

Tests run on their own X server and session bus (see run-under-xvfb). The
binary comes from UVO_E2E_APP (the app with the tests' own commands) or
UVO_APP (the real app); pass `binary=` to choose.
"""

import base64
import contextlib
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt
from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options

APP_URL = "uvo://localhost/index.html"
DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
ARTIFACTS_DIR = os.environ.get("UVO_ARTIFACTS_DIR", os.path.join(os.getcwd(), "artifacts"))
UI_DIR = os.environ.get("UVO_UI_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "ui"))

# Calls window.__UVO__.core.invoke and hands back {ok, value} or {ok, error}.
_INVOKE_SCRIPT = """
const [cmd, args, done] = arguments;
window.__UVO__.core.invoke(cmd, args).then(
  value => done({ok: true, value: value === undefined ? null : value}),
  error => done({ok: false, error: error}));
"""


_LEDGER_PHRASE = "phrase of the secret ledger"


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def backup_secret(envelope_text, phrase):
    """The identity secret inside an identity backup, opened with its phrase."""
    envelope = json.loads(envelope_text)
    key = hashlib.blake2b(b"UVO-BACKUP-KDF-IDENTITY-V01" + phrase.encode(), digest_size=32).digest()
    payload = crypto_aead_xchacha20poly1305_ietf_decrypt(
        b64url_decode(envelope["ciphertext"]), b"UVO-IDENTITY-BACKUP-V1",
        b64url_decode(envelope["nonce"]), key)
    return b64url_decode(json.loads(payload)["own_identity"]["secret"])


def app_binary(prefer_test_app=True):
    names = ["UVO_E2E_APP", "UVO_APP"] if prefer_test_app else ["UVO_APP"]
    for name in names:
        if os.environ.get(name):
            return os.environ[name]
    raise RuntimeError("set UVO_E2E_APP or UVO_APP to the program under test")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def data_environment(root):
    """An environment whose XDG folders all lie below root."""
    env = dict(os.environ)
    for name in ("DATA", "CONFIG", "CACHE", "STATE"):
        path = os.path.join(root, name.lower())
        os.makedirs(path, exist_ok=True)
        env[f"XDG_{name}_HOME"] = path
    return env


def wait_until(predicate, timeout=20.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


class UvoApp:
    """One running app under WebDriver, with its own data directory."""

    def __init__(self, binary=None, args=("--automation", "--keychain", "memory"), root=None,
                 own_session_bus=False):
        self.binary = binary or app_binary()
        self.args = list(args)
        # A second app on the test's bus would hand over to the first one;
        # on a bus of its own it runs as on another machine.
        self.own_session_bus = own_session_bus
        self._own_root = root is None
        self.root = root or tempfile.mkdtemp(prefix="uvo-e2e-")
        self.env = data_environment(self.root)
        self.data_dir = os.path.join(self.env["XDG_DATA_HOME"], "com.talmo-vault.uvo")
        self.driver = None
        self._driver_process = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        port = free_port()
        self._driver_log = open(os.path.join(self.root, "webdriver.log"), "wb")
        wrapper = ["dbus-run-session", "--"] if self.own_session_bus else []
        env = dict(self.env)
        if self.own_session_bus:
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self._driver_process = subprocess.Popen(
            [*wrapper, DRIVER, f"--port={port}", "--host=127.0.0.1"], env=env,
            stdout=self._driver_log, stderr=subprocess.STDOUT)
        url = f"http://127.0.0.1:{port}"
        wait_until(lambda: _reachable(url + "/status"), what="WebKitWebDriver")
        options = Options()
        options.binary_location = self.binary
        for arg in self.args:
            options.add_argument(arg)
        # WebKitWebDriver matches the name that the app reports.
        options._caps["browserName"] = "UVO"
        options.set_capability("unhandledPromptBehavior", "ignore")
        self.driver = webdriver.Remote(command_executor=url, options=options)
        self.driver.set_script_timeout(30)

    def record_device_secret(self):
        """Writes the app's identity secret, taken from a backup that it exports,
        to the test run's ledger (see tests/support/secret_ledger.h)."""
        outputs = os.environ.get("UVO_TEST_OUTPUTS")
        peers = os.path.join(self.data_dir, "peers.json")
        if not outputs or self.driver is None or not os.path.exists(peers):
            return
        ledger = os.path.join(outputs, "ledger")
        with open(peers, encoding="utf-8") as f:
            if json.load(f).get("own_identity") is None:
                return
        answer = self.invoke("export_identity_backup", {"passphrase": _LEDGER_PHRASE})
        if not answer.get("ok"):
            return
        os.makedirs(ledger, exist_ok=True)
        with open(os.path.join(ledger, f"e2e-{os.getpid()}.txt"), "a", encoding="ascii") as f:
            f.write(backup_secret(answer["value"], _LEDGER_PHRASE).hex() + "\n")

    def stop(self):
        if self.driver is not None:
            with contextlib.suppress(Exception):
                self.record_device_secret()
            with contextlib.suppress(Exception):
                self.driver.quit()
            self.driver = None
        if self._driver_process is not None:
            # The driver started the app; end it too, by its process id.
            for child in descendants_of(self._driver_process.pid):
                with contextlib.suppress(ProcessLookupError):
                    os.kill(child, signal.SIGTERM)
            self._driver_process.terminate()
            with contextlib.suppress(subprocess.TimeoutExpired):
                self._driver_process.wait(10)
            if self._driver_process.poll() is None:
                self._driver_process.kill()
            self._driver_process = None
            self._driver_log.close()
        # A test run that searches what its tests leave behind keeps it.
        if self._own_root and not os.environ.get("UVO_TEST_OUTPUTS"):
            shutil.rmtree(self.root, ignore_errors=True)

    # The page

    def wait_for_page(self, timeout=60.0):
        wait_until(lambda: self.driver.execute_script(
            "return document.readyState === 'complete' && location.href") == APP_URL,
            timeout=timeout, what="the page to load")

    def run_async(self, script, *args):
        """Runs script with a callback as its last argument; returns what it passes."""
        return self.driver.execute_async_script(script, *args)

    def invoke(self, command, args=None):
        return self.run_async(_INVOKE_SCRIPT, command, args if args is not None else {})

    def fetch(self, path):
        """Fetches a page path; returns {status, type, policy, size, text}."""
        return self.run_async("""
            const [path, done] = arguments;
            fetch(path).then(async r => {
              const bytes = new Uint8Array(await r.arrayBuffer());
              done({status: r.status, type: r.headers.get('content-type'),
                    policy: r.headers.get('content-security-policy'),
                    size: bytes.length, text: new TextDecoder().decode(bytes)});
            }, e => done({error: String(e)}));""", path)

    def screenshot(self, name):
        os.makedirs(ARTIFACTS_DIR, exist_ok=True)
        path = os.path.join(ARTIFACTS_DIR, name)
        self.driver.save_screenshot(path)
        return path


def children_of(pid):
    """Process ids of the direct children of pid."""
    children = []
    with contextlib.suppress(OSError):
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                children += [int(c) for c in f.read().split()]
    return children


def descendants_of(pid):
    """Process ids below pid, the deepest last."""
    found = []
    for child in children_of(pid):
        found += [child, *descendants_of(child)]
    return found


def _reachable(url):
    try:
        with urllib.request.urlopen(url, timeout=1):
            return True
    except OSError:
        return False


# Native windows of the app (its script dialogs), through the X server.

DIALOG_TITLES = "^(Message|Question|Enter text|Error)$"


def find_dialog(timeout=30.0):
    """The X window id of the app's open script dialog."""
    def search():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", DIALOG_TITLES],
                               capture_output=True, text=True)
        ids = found.stdout.split()
        return ids[-1] if ids else None
    return wait_until(search, timeout=timeout, interval=0.1, what="a native dialog")


def dialog_is_open():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", DIALOG_TITLES],
                           capture_output=True, text=True)
    return bool(found.stdout.split())


def answer_dialog(keys, text=None, window=None):
    """Focuses the dialog, types text if given, then presses keys (e.g. "Return")."""
    window = window or find_dialog()
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    time.sleep(0.2)
    if text is not None:
        subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)
    subprocess.run(["xdotool", "key", keys], check=True)


def launch_plain(binary, env, *args):
    """Starts the program without WebDriver; output goes to pipes."""
    return subprocess.Popen([binary, *args], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


class AppTestCase(unittest.TestCase):
    """One app for the whole test class, started with its page loaded."""

    @classmethod
    def setUpClass(cls):
        cls.app = UvoApp()
        cls.app.start()
        cls.app.wait_for_page()
        cls.driver = cls.app.driver

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
