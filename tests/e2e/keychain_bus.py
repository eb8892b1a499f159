"""What the keychain window tests run on: a session bus of the test's own, on
which only what the test starts can answer (a GNOME keyring, its prompter),
and the test case that starts the app with `--keychain system` on it."""

import contextlib
import ctypes
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest

from uvo_e2e import DEADLINE, UvoApp, descendants_of, wait_until

# The real app against a relay on 127.0.0.1: its chat poll resolves no
# outside name.
APP = os.environ["UVO_LOOPBACK_APP"]
SECRETS = "org.freedesktop.secrets"
PROMPTER = "/usr/libexec/gcr-prompter"

# A session bus on which nothing is started on demand: no keyring, prompter
# or portal comes up unless the test starts it.
BUS_CONFIG = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                          "support", "private_session_bus.conf")


def first_line(process, what):
    """The first line that the process prints, waited for until DEADLINE."""
    ready, _, _ = select.select([process.stdout], [], [], DEADLINE)
    line = process.stdout.readline().strip() if ready else ""
    if not line:
        raise RuntimeError(f"{what} did not start")
    return line


class SessionBus:
    """A private session bus with its own folder; stop() ends it and all
    that the test started on it."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="uvo-bus-")
        self._processes = []
        self._keepers = []
        # Held while a keeper starts its program, so that stop() ends them all.
        self._starting = threading.Lock()
        self._stopping = False
        daemon = self.spawn(["dbus-daemon", f"--config-file={BUS_CONFIG}",
                             f"--address=unix:dir={self.folder}", "--nofork", "--print-address=1"],
                            env=dict(os.environ), stdout=subprocess.PIPE)
        self.address = first_line(daemon, "dbus-daemon")

    def env(self, **extra):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        env.update(extra)
        return env

    def spawn(self, args, env=None, **options):
        process = subprocess.Popen(args, env=env or self.env(), text=True, **options)
        self._processes.append(process)
        return process

    def keep_running(self, args, **options):
        """Starts the program and starts it again each time it ends, until
        stop(): for a service that quits when idle and that nothing on this
        bus would start on demand."""
        def run():
            while True:
                with self._starting:
                    if self._stopping:
                        return
                    process = self.spawn(args, **options)
                process.wait()

        keeper = threading.Thread(target=run, daemon=True)
        self._keepers.append(keeper)
        keeper.start()

    def has_owner(self, name):
        found = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
            env=self.env(), capture_output=True, text=True, timeout=30)
        return "boolean true" in found.stdout

    def stop(self):
        with self._starting:
            self._stopping = True
        # The services first, the bus last, each by its own process id.
        for process in reversed(self._processes):
            process.terminate()
            with contextlib.suppress(subprocess.TimeoutExpired):
                process.wait(10)
            if process.poll() is None:
                process.kill()
                process.wait()
            if process.stdout:
                process.stdout.close()
        for keeper in self._keepers:
            keeper.join(DEADLINE)
        shutil.rmtree(self.folder, ignore_errors=True)


def start_gnome_keyring(bus, password="\n"):
    """A GNOME keyring on the bus, its login keyring unlocked with the
    password, which it reads from its input to the end (with_secret_service.sh
    feeds a newline); its files live in the bus's folder, which stop()
    removes."""
    home = os.path.join(bus.folder, "keyring-home")
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = bus.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=runtime)
    daemon = bus.spawn(["gnome-keyring-daemon", "--foreground", "--unlock",
                        "--components=secrets"], env=env, stdin=subprocess.PIPE,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    daemon.stdin.write(password)
    daemon.stdin.close()
    wait_until(lambda: bus.has_owner(SECRETS), what="the GNOME keyring on the bus")
    return daemon


def start_prompter(bus):
    """GNOME's own prompter on the bus and the test's X display, where the
    keyring shows its unlock prompts."""
    bus.keep_running([PROMPTER], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def app_process(app):
    """The process id of the app that WebKitWebDriver started."""
    def found():
        for pid in descendants_of(app._driver_process.pid):
            with contextlib.suppress(OSError):
                if os.path.samefile(f"/proc/{pid}/exe", app.binary):
                    return pid
        return None
    return wait_until(found, what="the app's process")


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(window):
    """Asks the X window to close, as a window manager's close button does:
    the test's X server runs no window manager, and a prompt that holds the
    keyboard would take a shortcut's keys."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        if not x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event)):
            raise RuntimeError("the close request was not sent")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def all_threads_stopped(pid):
    for thread in os.listdir(f"/proc/{pid}/task"):
        with contextlib.suppress(OSError), open(f"/proc/{pid}/task/{thread}/stat") as f:
            if f.read().rpartition(")")[2].split()[0] != "T":
                return False
    return True


def stop_process(pid):
    """SIGSTOP, returning once it has taken hold: the signal lands
    asynchronously, and a thread not yet stopped could still answer."""
    os.kill(pid, signal.SIGSTOP)
    wait_until(lambda: all_threads_stopped(pid), what="the stopped keyring")


class KeychainWindowTest(unittest.TestCase):
    """Each case has a bus and a data folder of its own; the apps started on
    them are stopped at its end."""

    def setUp(self):
        self.apps = []
        self.bus = None
        self.new_session()

    def tearDown(self):
        self.end_session()

    def new_session(self):
        self.end_session()
        self.bus = SessionBus()
        self.root = tempfile.mkdtemp(prefix="uvo-keychain-")

    def end_session(self):
        for app in self.apps:
            app.stop()
        self.apps = []
        if self.bus is not None:
            self.bus.stop()
            self.bus = None
            if not os.environ.get("UVO_TEST_OUTPUTS"):
                shutil.rmtree(self.root, ignore_errors=True)

    def launch(self, *options):
        app = UvoApp(binary=APP, args=("--automation", "--keychain", "system", *options),
                     root=self.root, session_bus=self.bus.address)
        self.apps.append(app)
        app.start()
        app.wait_for_page()
        return app

    def stored_identity(self, app):
        try:
            with open(os.path.join(app.data_dir, "peers.json"), encoding="utf-8") as f:
                return json.load(f).get("own_identity")
        except FileNotFoundError:
            return None

    # The page

    def lock_and_open(self, page, message):
        """Locks the message and opens the vault again; the opened text."""
        page.wait_text("vault-load-status", lambda t: t == "Ready", "the vault to be ready")
        page.tab("lock")
        page.type("vault-encrypt-message", message)
        page.click("vault-pw-generate")
        phrase = page.element("vault-encrypt-password").get_property("value")
        page.click("vault-lock-preset-quick")
        page.click("vault-encrypt-submit")
        page.wait_text("vault-encrypt-status", lambda t: t.startswith("Locked!"), "the lock")
        vault = page.text("vault-encrypt-result-json")
        page.tab("open")
        page.js("""
            const box = document.getElementById('vault-decrypt-input');
            box.value = arguments[0];
            box.dispatchEvent(new Event('input', {bubbles: true}));""", vault)
        page.type("vault-decrypt-password", phrase)
        page.click("vault-decrypt-submit")
        page.wait_text("vault-decrypt-status", lambda t: t == "Decrypted successfully", "the open")
        return page.text("vault-decrypt-result-text")

    def show_qr_status(self, page):
        """What the Pair tab's Show QR says once it has an answer."""
        page.tab("pair")
        page.type("pair-show-name", "Ann")
        page.type("pair-show-device", "laptop")
        page.click("pair-show-btn")
        return page.wait_text("pair-qr-status",
                              lambda t: t not in ("", "Starting listener and generating QR..."),
                              "Show QR's answer")
