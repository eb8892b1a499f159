"""Harness for end-to-end tests of UVO in its real engine.

Start the app under WebKitWebDriver with `--automation --keychain memory` on
a fresh data directory and drive it with Selenium:

    with UvoApp() as app:
        app.wait_for_page()
        app.page.click("pair-show-btn")
        app.invoke("e2e_echo", {"a": 1})   # -> {"ok": True, "value": ...}

Tests run on their own X server and session bus (see run-under-xvfb). The
binary comes from UVO_E2E_APP (the app with the tests' own commands) or
UVO_APP (the real app); pass `binary=` to choose.

Every wait is on a condition, with the one deadline DEADLINE. GTK's file
dialogs are watched through the accessibility bus (see enter_path).

The page driver, `app.page` (a Page), is what every test does with the page;
element ids are the page's own, a tab is named by its data-app-tab key:

    page.js(script, *args)            runs script in the page, returns its value
    page.element(element_id)          the WebDriver element
    page.text(element_id)             its textContent
    page.wait_text(element_id, done, what)
                                      its text once done(text) is true
    page.shown(element_id)            whether it is displayed
    page.count(selector)              how many elements match, counted in the page
    page.click(element_id)            scrolled into view, clicked through WebDriver
    page.click_css(selector, index=0) likewise, the index-th match of a selector
    page.click_first(selector)        the first match, found and clicked in one
                                      step of the page (for lists it redraws)
    page.type(element_id, text)       the field emptied, then text typed in
    page.tab(key)                     that tab clicked
    page.inbox_rows()                 "Check relay inbox" clicked and its check
                                      waited for; [sender, time] of each row
    page.open_vault(text, phrase)     text pasted into the Open box and opened
                                      with phrase; the status line's outcome
    page.alert()                      the page dialog (alert, confirm, prompt),
                                      waited for
    page.screenshot(name, element_id=None)
                                      the element scrolled to the top, the view
                                      settled, a screenshot in the artifacts
    page.shots(name, element_id=None) screenshots "name-minimum.png" and
                                      "name-default.png" at the WINDOW_SIZES,
                                      then back to the default size
"""

import base64
import contextlib
import functools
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
from nacl.public import PrivateKey
from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options

APP_URL = "uvo://localhost/index.html"
DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
ARTIFACTS_DIR = os.environ.get("UVO_ARTIFACTS_DIR", os.path.join(os.getcwd(), "artifacts"))
UI_DIR = os.environ.get("UVO_UI_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "ui"))
# The application identifier the tree was built with: it names the data
# folder and the keychain item.
APP_IDENTIFIER = os.environ["UVO_APP_IDENTIFIER"]
# Seconds any one wait may take: generous, so that a busy two-core machine
# passes, yet a hang still ends the test long before ctest's timeout.
DEADLINE = 60.0
# The window's size as it opens, and the smallest that it can be made.
WINDOW_SIZES = {"default": (1100, 820), "minimum": (520, 560)}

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

# The page runs its later scripts in order once it has drawn, after its load
# event; a script added behind them runs after the last of them.
_SCRIPTS_RUN_SCRIPT = """
const done = arguments[0];
if (!document.querySelector('script[src$="pairing.js"]')) return done(false);
const mark = document.createElement('script');
mark.async = false;
mark.src = 'data:text/javascript,';
mark.onload = () => { mark.remove(); done(true); };
mark.onerror = () => done(false);
document.body.appendChild(mark);
"""


_LEDGER_PHRASE = "phrase of the secret ledger"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def peer_store(peers, own_name="Zoë", own_device="test box"):
    """A peers.json with the given (name, device) peers, and the own
    identity's public key as hex. Its identity secret still sits in the file,
    as an older build wrote it; the app moves it into its keychain at start."""
    own = PrivateKey.generate()
    stored = []
    for name, device in peers:
        key = bytes(PrivateKey.generate().public_key)
        stored.append({
            "id": key.hex(), "name": name, "device": device, "static_pk": b64url(key),
            "paired_at": "2026-03-01T10:05:00.000000000Z",
            "last_seen_at": "2026-03-01T10:05:00.000000000Z",
            "trust": "unverified", "last_addrs": [],
        })
    return {
        "schema": "UVO-PEER-STORE-V1", "version": "0.29.0",
        "own_identity": {
            "public": b64url(bytes(own.public_key)), "secret": b64url(bytes(own)),
            "name": own_name, "device": own_device,
            "created_at": "2026-03-01T10:00:00.000000000Z",
        },
        "peers": stored,
    }, bytes(own.public_key).hex()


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


# Saves the whole X screen as a PNG file named by argv[1].
_SCREEN_SCRIPT = """
import sys, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
root = Gdk.get_default_root_window()
Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(
    sys.argv[1], "png", [], [])
"""


def save_screen(name):
    """The X screen, native dialogs and all, into the artifacts folder."""
    os.makedirs(ARTIFACTS_DIR, exist_ok=True)
    path = os.path.join(ARTIFACTS_DIR, name)
    subprocess.run(["/usr/bin/python3", "-c", _SCREEN_SCRIPT, path], capture_output=True,
                   timeout=DEADLINE)
    return path


def wait_until(predicate, interval=0.05, what="condition"):
    """The first true value of predicate(), polled until DEADLINE. On a
    timeout the screen is saved, so that a failure in CI can be seen."""
    deadline = time.monotonic() + DEADLINE
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            shot = save_screen("timeout-" + "".join(c if c.isalnum() else "-" for c in what)[:60]
                               + ".png")
            raise TimeoutError(f"timed out waiting for {what} (screen: {shot})")
        time.sleep(interval)


def open_alert(driver):
    """The page dialog open in the driver's window, or None."""
    try:
        alert = driver.switch_to.alert
        alert.text  # fails while no dialog is open
        return alert
    except NoAlertPresentException:
        return None


def page_dialog(driver):
    """The page dialog that opens in the driver's window, waited for."""
    return wait_until(lambda: open_alert(driver), what="a page dialog")


class UvoApp:
    """One running app under WebDriver, with its own data directory."""

    def __init__(self, binary=None, args=("--automation", "--keychain", "memory"), root=None,
                 own_session_bus=False, file_dialogs=False, session_bus=None):
        self.binary = binary or app_binary()
        self.args = list(args)
        # A second app on the test's bus would hand over to the first one;
        # on a bus of its own it runs as on another machine.
        self.own_session_bus = own_session_bus
        # Or the address of a bus that the test set up, with the keychain it
        # wants there (for `--keychain system`).
        self.session_bus = session_bus
        # A test that answers the app's file dialogs watches them on the
        # accessibility bus (see enter_path).
        self.file_dialogs = file_dialogs
        self._own_root = root is None
        self.root = root or tempfile.mkdtemp(prefix="uvo-e2e-")
        self.env = data_environment(self.root)
        self.data_dir = os.path.join(self.env["XDG_DATA_HOME"], APP_IDENTIFIER)
        self.driver = None
        self._driver_process = None
        self.page = Page(self)

    def __enter__(self):
        self.start()
        return self

    def seed(self, file_name, document):
        """Writes a store file into the data directory, before the app starts."""
        os.makedirs(self.data_dir, exist_ok=True)
        with open(os.path.join(self.data_dir, file_name), "w", encoding="utf-8") as f:
            json.dump(document, f, ensure_ascii=False, indent=2)

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        port = free_port()
        self._driver_log = open(os.path.join(self.root, "webdriver.log"), "wb")
        wrapper = ["dbus-run-session", "--"] if self.own_session_bus else []
        env = dict(self.env)
        if self.own_session_bus:
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        elif self.session_bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.session_bus
        if self.file_dialogs:
            env["AT_SPI_BUS_ADDRESS"] = accessibility_bus()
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
        # A driver that never answers (an app that cannot start) ends the
        # test rather than hanging it; a script may take DEADLINE itself.
        RemoteConnection.set_timeout(2 * DEADLINE)
        self.driver = webdriver.Remote(command_executor=url, options=options)
        self.driver.set_script_timeout(DEADLINE)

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
            children = descendants_of(self._driver_process.pid)
            for child in children:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(child, signal.SIGTERM)
            self._driver_process.terminate()
            with contextlib.suppress(subprocess.TimeoutExpired):
                self._driver_process.wait(10)
            if self._driver_process.poll() is None:
                self._driver_process.kill()
            # An app still ending holds its name on the session bus, and the
            # next test's app would hand its launch over to it and show no
            # window of its own.
            with contextlib.suppress(TimeoutError):
                wait_until(lambda: all(has_ended(child) for child in children),
                           what="the app to end")
            for child in (c for c in children if not has_ended(c)):
                with contextlib.suppress(ProcessLookupError):
                    os.kill(child, signal.SIGKILL)
            self._driver_process = None
            self._driver_log.close()
        # A test run that searches what its tests leave behind keeps it.
        if self._own_root and not os.environ.get("UVO_TEST_OUTPUTS"):
            shutil.rmtree(self.root, ignore_errors=True)

    # The page

    def wait_for_page(self):
        wait_until(lambda: self.driver.execute_script(
            "return document.readyState === 'complete' && location.href") == APP_URL,
            what="the page to load")
        wait_until(lambda: self.run_async(_SCRIPTS_RUN_SCRIPT), what="the page's scripts to run")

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

    def screen_in_front(self, name):
        """The X screen with this app's windows raised above every other's:
        under automation its page dialogs show inside its window, which a
        second app's may cover."""
        for pid in descendants_of(self._driver_process.pid):
            for window in visible_windows(".", pid):
                subprocess.run(["xdotool", "windowraise", window], check=True)
        return save_screen(name)

    def screenshot(self, name):
        os.makedirs(ARTIFACTS_DIR, exist_ok=True)
        path = os.path.join(ARTIFACTS_DIR, name)
        self.driver.save_screenshot(path)
        return path


class Page:
    """The app's page, driven through WebDriver (see the top of this file)."""

    def __init__(self, app):
        self.app = app

    @property
    def driver(self):
        return self.app.driver

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def element(self, element_id):
        return self.driver.find_element("id", element_id)

    def text(self, element_id):
        return self.js("return document.getElementById(arguments[0]).textContent", element_id)

    def wait_text(self, element_id, done, what):
        def check():
            text = self.text(element_id)
            return text if done(text) else None
        return wait_until(check, what=what)

    def shown(self, element_id):
        return self.element(element_id).is_displayed()

    def count(self, selector):
        # Counted in the page: WebDriver's own search fails on a list that
        # changes while it runs.
        return self.js("return document.querySelectorAll(arguments[0]).length", selector)

    def _click(self, element, name):
        self.js("arguments[0].scrollIntoView({block: 'center'})", element)
        try:
            element.click()
        except Exception:
            self.app.screenshot("click-failed-" + "".join(c if c.isalnum() else "-" for c in name)
                                + ".png")
            raise

    def click(self, element_id):
        # Through WebDriver, which answers even when the click opens a page
        # dialog (a click from a script waits for the dialog to close).
        self._click(self.element(element_id), element_id)

    def click_css(self, selector, index=0):
        self._click(self.driver.find_elements("css selector", selector)[index], selector)

    def click_first(self, selector):
        """Clicks the first match in one step of the page, which redraws its
        lists every few seconds; false when there is none."""
        return self.js("""
            const node = document.querySelector(arguments[0]);
            if (node) node.click();
            return !!node;""", selector)

    def type(self, element_id, text):
        field = self.element(element_id)
        field.clear()
        field.send_keys(text)

    def tab(self, key):
        self.driver.find_element("css selector", f'[data-app-tab="{key}"]').click()

    def inbox_rows(self):
        self.click("pair-relay-inbox-btn")
        wait_until(lambda: self.text("pair-relay-inbox-btn") == "Check relay inbox",
                   what="the inbox check")
        return self.js("return [...document.querySelectorAll('.pair-inbox-row')].map(r =>"
                       " [r.querySelector('.pair-inbox-from').textContent,"
                       " r.querySelector('.pair-inbox-time').textContent])")

    def open_vault(self, text, phrase):
        """Pastes text into the Open box, types the phrase, submits and
        returns the status line's outcome."""
        self.tab("open")
        # Pasting: the text lands in the box at once, as one input.
        self.js("""
            const box = document.getElementById('vault-decrypt-input');
            box.value = arguments[0];
            box.dispatchEvent(new Event('input', {bubbles: true}));""", text)
        field = self.element("vault-decrypt-password")
        self.js("arguments[0].scrollIntoView({block: 'center'})", field)
        field.clear()
        field.send_keys(phrase)
        self.js("document.getElementById('vault-decrypt-status').textContent = ''")
        self.click("vault-decrypt-submit")
        return self.wait_text("vault-decrypt-status", lambda t: t not in ("", "Decrypting..."),
                              "the open")

    def alert(self):
        return page_dialog(self.driver)

    def screenshot(self, name, element_id=None):
        if element_id:
            self.js("document.getElementById(arguments[0]).scrollIntoView({block: 'start'})",
                    element_id)
        self.app.settle()
        return self.app.screenshot(name)

    def shots(self, name, element_id=None):
        """Each follows a resize, which makes the view paint afresh."""
        for size_name, size in reversed(WINDOW_SIZES.items()):
            self.app.resize(*size)
            self.screenshot(f"{name}-{size_name}.png", element_id)
        self.app.resize(*WINDOW_SIZES["default"])


def has_ended(pid):
    """True once pid is gone or left only as a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split()[2] == "Z"
    except OSError:
        return True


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


def has_ended(pid):
    """Whether the process is gone or only waits to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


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


# GTK's file dialogs, seen through the accessibility bus. A dialog loads
# folders and switches views in the background, and it drops a Return until
# its timer for the typed location has run and enabled the button; so keys
# go in once its field has the focus, and Return once the field holds the
# whole path and the button is enabled.

def _atspi():
    """The accessibility library, once the events it has been sent are taken
    in: they keep its view of the dialog's states current."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
    # Its own limit is 0.8 s a call, and a missed one ends the process.
    Atspi.set_timeout(int(DEADLINE * 1000), int(DEADLINE * 1000))
    while GLib.MainContext.default().iteration(False):
        pass
    return Atspi


@functools.cache
def accessibility_bus():
    """The address of the accessibility bus of the tests' session bus, with
    its registry started: an app or the library that finds it still starting
    on a busy machine gives up on it."""
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
    limit = int(DEADLINE * 1000)
    try:
        address = Gio.bus_get_sync(Gio.BusType.SESSION).call_sync(
            "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
            GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, limit, None).unpack()[0]
        bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "StartServiceByName", GLib.Variant("(su)", ("org.a11y.atspi.Registry", 0)),
                      GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, limit, None)
    except GLib.Error as error:
        raise RuntimeError(f"no accessibility bus (Debian's at-spi2-core): {error.message}")
    return address


def _children(node):
    return [c for c in (node.get_child_at_index(i) for i in range(node.get_child_count())) if c]


def _descendants(node):
    for child in _children(node):
        yield child
        yield from _descendants(child)


def _accessible_window(title):
    apps = _children(_atspi().get_desktop(0))
    return next((w for app in apps for w in _children(app) if w.get_name() == title), None)


def _find(dialog, role, test):
    """The first element of the dialog with the role that passes test, or
    None, also when an element goes while it is read: the dialog rebuilds
    its views as it loads folders, and the caller looks again."""
    Atspi = _atspi()
    from gi.repository import GLib
    try:
        return next((n for n in _descendants(dialog)
                     if n.get_role() == getattr(Atspi.Role, role) and test(n, Atspi)), None)
    except GLib.Error:
        return None


def enter_path(title, keys_before, path, button):
    """In the GTK file dialog titled title: presses keys_before (ctrl+l for
    the location field, ctrl+a to replace the name), types path, then
    presses Return once the dialog has taken the path in."""
    accessibility_bus()
    focus(wait_window(f"^{title}$"))
    dialog = wait_until(lambda: _accessible_window(title), what=f"the dialog {title!r} on the bus")
    subprocess.run(["xdotool", "key", keys_before], check=True)
    field = wait_until(lambda: _find(dialog, "TEXT", lambda n, a: n.get_state_set().contains(
        a.StateType.FOCUSED)), what="the dialog's field to take the focus")
    subprocess.run(["xdotool", "type", "--delay", "15", path], check=True)

    def taken_in():
        accept = _find(dialog, "PUSH_BUTTON", lambda n, a: n.get_name() == button
                       and n.get_state_set().contains(a.StateType.SENSITIVE))
        return accept is not None and field.get_text(0, -1) == path
    wait_until(taken_in, what=f"the dialog to take in {path!r}")
    subprocess.run(["xdotool", "key", "Return"], check=True)


def launch_plain(binary, env, *args):
    """Starts the program without WebDriver; output goes to pipes."""
    return subprocess.Popen([binary, *args], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


class AppTestCase(unittest.TestCase):
    """One app for the whole test class, started with its page loaded."""
    file_dialogs = False

    @classmethod
    def setUpClass(cls):
        cls.app = UvoApp(file_dialogs=cls.file_dialogs)
        cls.app.start()
        cls.app.wait_for_page()
        cls.driver = cls.app.driver
        cls.page = cls.app.page

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
