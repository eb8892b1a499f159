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

Every wait is on a condition, with the one deadline DEADLINE; the only
pause is the file dialog's own (see UvoApp.type_path).
"""

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options

APP_URL = "uvo://localhost/index.html"
DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
ARTIFACTS_DIR = os.environ.get("UVO_ARTIFACTS_DIR", os.path.join(os.getcwd(), "artifacts"))
UI_DIR = os.environ.get("UVO_UI_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "ui"))
# Seconds any one wait may take: generous, so that a busy two-core machine
# passes, yet a hang still ends the test long before ctest's timeout.
DEADLINE = 60.0
# GTK's file dialog reads a typed location this long after the last key.
GTK_LOCATION_SETTLE = 0.15

# Calls window.__UVO__.core.invoke and hands back {ok, value} or {ok, error}.
_INVOKE_SCRIPT = """
const [cmd, args, done] = arguments;
window.__UVO__.core.invoke(cmd, args).then(
  value => done({ok: true, value: value === undefined ? null : value}),
  error => done({ok: false, error: error}));
"""

# Answers once no transition runs and two frames have been drawn since: the
# view then shows the page as it now lays out.
_SETTLE_SCRIPT = """
const done = arguments[0];
Promise.all(document.getAnimations().map(a => a.finished)).catch(() => null).then(() =>
  requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
"""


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


def wait_until(predicate, interval=0.05, what="condition"):
    """The first true value of predicate(), polled until DEADLINE."""
    deadline = time.monotonic() + DEADLINE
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
        self.driver.set_script_timeout(DEADLINE)

    def stop(self):
        if self.driver is not None:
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
        if self._own_root:
            shutil.rmtree(self.root, ignore_errors=True)

    # The page

    def wait_for_page(self):
        wait_until(lambda: self.driver.execute_script(
            "return document.readyState === 'complete' && location.href") == APP_URL,
            what="the page to load")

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

    def round_trip(self):
        """A call through the app's main loop: a name no command has, so it
        runs nothing and is answered as not found."""
        self.invoke("e2e_round_trip")

    def type_path(self, window, keys_before, path, keys_after="Return"):
        """In a GTK file dialog: presses keys_before (ctrl+l for the location
        field, ctrl+a to replace the name), types path, then keys_after."""
        focus(window)
        subprocess.run(["xdotool", "key", keys_before], check=True)
        subprocess.run(["xdotool", "type", "--delay", "15", path], check=True)
        # The dialog drops a Return that comes before its timer for the typed
        # location (LOCATION_CHANGED_TIMEOUT, 150 ms) has run, and nothing
        # outside the dialog shows that it has. So the pause is that long, and
        # the round trip through the app's main loop after it lets the timer,
        # now due, run first, however busy the machine is.
        time.sleep(GTK_LOCATION_SETTLE)
        self.round_trip()
        subprocess.run(["xdotool", "key", keys_after], check=True)

    def settle(self):
        """Waits until the view has drawn the page's current state."""
        self.run_async(_SETTLE_SCRIPT)

    def resize(self, width, height):
        """Sets the window size and waits until the page lays out at it."""
        self.driver.set_window_size(width, height)
        size = self.driver.get_window_size()
        wait_until(lambda: self.driver.execute_script("return window.innerWidth") == size["width"],
                   what=f"the page at {size['width']} px")
        self.settle()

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


# Native windows of the app (its script and file dialogs), through the X server.

DIALOG_TITLES = "^(Message|Question|Enter text|Error)$"


def visible_windows(title, pid=None):
    """X window ids of the visible windows whose name matches the pattern,
    of the process pid if given."""
    owner = ["--all", "--pid", str(pid)] if pid is not None else []
    found = subprocess.run(["xdotool", "search", "--onlyvisible", *owner, "--name", title],
                           capture_output=True, text=True)
    return found.stdout.split()


def wait_window(title, what=None, pid=None):
    """The X window id of the newest visible window named like the pattern.
    Pass pid where an ended process's window may still be going."""
    return wait_until(lambda: (visible_windows(title, pid) or [None])[-1], interval=0.1,
                      what=what or f"the window {title!r}")


def find_dialog():
    """The X window id of the app's open script dialog."""
    return wait_window(DIALOG_TITLES, what="a native dialog")


def focus(window):
    # The X server sends the keys typed after this to the window: GTK reads
    # its events in order, so no pause is needed before typing.
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)


def answer_dialog(keys, text=None, window=None):
    """Focuses the dialog, types text if given, then presses keys (e.g. "Return")."""
    focus(window or find_dialog())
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
