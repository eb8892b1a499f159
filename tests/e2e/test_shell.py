"""The application shell in its real engine: window, served page, policy,
bridge, script dialogs, navigation and single-instance start."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uvo_e2e  # noqa: E402
from uvo_e2e import (DEADLINE, AppTestCase, answer_dialog, find_dialog, focus,  # noqa: E402
                     open_alert, wait_until, wait_window)

HIDDEN_AS_LOADED = [
    "vault-encrypt-result", "vault-decrypt-result", "vault-send-peer-btn", "vault-send-peer-modal",
    "pair-qr-box", "pair-scan-preview", "pair-scan-accept-btn", "pair-scan-result",
    "backup-export-panel", "backup-import-panel", "identity-risk-banner", "chat-badge",
    "chat-thread-header", "chat-locked-notice", "chat-input-bar", "chat-phrase-dialog",
    "app-panel-open", "app-panel-pair", "app-panel-chat", "vault-mode-headline",
    "vault-mode-helper", "vault-decrypt-file",
]

# Opens the dialog once the script has answered, and notes the wall-clock
# time in ms at which the dialog gave the script back.
DIALOG_SCRIPT = """
const [kind, message, fallback, done] = arguments;
done(true);
setTimeout(() => {
  const result = kind === "prompt" ? prompt(message, fallback) : window[kind](message);
  window.__dialog = {result: result === undefined ? "undefined" : result, returned: Date.now()};
}, 0);
"""

# Sets the location, then makes a bridge call from a later task than the one
# in which the engine starts that navigation. The shell decides on the
# navigation before it answers the call, so once the call is answered, an
# allowed navigation has begun and a refused one is over.
NAVIGATE = """
const [target, done] = arguments;
location.href = target;
setTimeout(() => window.__UVO__.core.invoke("e2e_noop", {}).then(() => done(true)), 0);
"""


class LoadedPage(AppTestCase):

    def test_window_opens_at_its_size_and_keeps_its_minimum(self):
        size = self.driver.get_window_size()
        self.assertEqual((size["width"], size["height"]), (1100, 820))
        self.driver.set_window_size(300, 300)

        def resized():
            now = self.driver.get_window_size()
            return now if now != size else None
        small = wait_until(resized, what="the window to resize")
        self.assertEqual((small["width"], small["height"]), (520, 560))
        self.driver.set_window_size(1100, 820)
        self.assertEqual(self.driver.title, "UVO — Talmo Encryption Vault")

    def test_page_as_loaded(self):
        served = self.app.fetch("/index.html")["text"]
        badge = self.page.js("""return new DOMParser().parseFromString(arguments[0], 'text/html')
                           .getElementById('vault-load-status').textContent""", served)
        self.assertEqual(badge, "Starting up...")
        lock_tab = self.driver.find_element("css selector", '[data-app-tab="lock"]')
        self.assertIn("app-tab-active", lock_tab.get_attribute("class"))
        self.assertTrue(self.driver.find_element("id", "app-panel-lock").is_displayed())
        for element_id in HIDDEN_AS_LOADED:
            shown = self.page.js("const e = document.getElementById(arguments[0]);"
                                 "return e && getComputedStyle(e).display !== 'none'", element_id)
            self.assertIs(shown, False, element_id)
        self.assertEqual(self.driver.find_element("css selector", ".vault-pw-strength-label").text,
                         "(empty)")

    def test_served_nonce_matches_the_style_block_and_changes_per_load(self):
        served = self.app.fetch("/index.html")
        policy = served["policy"]
        nonce = policy.split("'nonce-")[1].split("'")[0]
        self.assertIn(f'<style nonce="{nonce}">', served["text"])
        self.assertIn("style-src 'self' 'unsafe-inline' 'nonce-", policy)
        self.assertEqual(policy.split("script-src ")[1].split(";")[0].count("'sha256-"), 6)
        self.assertNotEqual(self.app.fetch("/index.html")["policy"], policy)
        # The inline block applies under the served policy, and a reload gets a new nonce.
        first = self.page.js("return document.querySelector('style').nonce")
        self.assertEqual(self.page.js("return getComputedStyle(document.body).display"), "flex")
        self.driver.refresh()
        self.app.wait_for_page()
        self.assertNotEqual(self.page.js("return document.querySelector('style').nonce"), first)
        self.assertEqual(self.page.js("return getComputedStyle(document.body).display"), "flex")

    def test_every_asset_is_served_at_its_size(self):
        placeholder = len("__UVO_STYLE_NONCE__")
        for folder, _, files in os.walk(uvo_e2e.UI_DIR):
            for name in files:
                if name.startswith("."):
                    continue
                path = "/" + os.path.relpath(os.path.join(folder, name), uvo_e2e.UI_DIR)
                served = self.app.fetch(path)
                expected = os.path.getsize(os.path.join(folder, name))
                if path == "/index.html":
                    expected += len(served["policy"].split("'nonce-")[1].split("'")[0]) - placeholder
                self.assertEqual(served["status"], 200, path)
                self.assertEqual(served["size"], expected, path)

    def test_unknown_path_gives_the_page_document(self):
        served = self.app.fetch("/no-such-script.js")
        self.assertEqual(served["status"], 200)
        self.assertTrue(served["type"].startswith("text/html"))
        self.assertIn("<title>UVO — Talmo Encryption Vault</title>", served["text"])

    def test_plugin_and_core_calls_are_refused_by_the_access_list(self):
        for command in ("plugin:dialog|open", "plugin:clipboard-manager|write_text",
                        "plugin:window|close"):
            self.assertEqual(self.app.invoke(command, {}),
                             {"ok": False, "error": f"Command {command} not allowed by ACL"})

    def test_app_commands_reach_the_handler(self):
        self.assertEqual(self.app.invoke("e2e_echo", {"text": "<b>hi</b> \u00e9", "n": [1, 2]}),
                         {"ok": True, "value": {"name": "e2e_echo",
                                                "args": {"text": "<b>hi</b> \u00e9", "n": [1, 2]}}})
        self.assertEqual(self.app.invoke("e2e_fail", {"text": "read failed: nope"}),
                         {"ok": False, "error": "read failed: nope"})
        self.assertEqual(self.app.invoke("pairing_peers_list", {}),
                         {"ok": False, "error": "command pairing_peers_list not found"})

    def test_events_reach_listeners_as_data(self):
        payload = {"status": "ok", "peer": "\"); alert(1); (\"", "n": 3}
        got = self.app.run_async("""
            const [payload, done] = arguments;
            window.__UVO__.event.listen("e2e://event", e => done(e.payload)).then(() =>
              window.__UVO__.core.invoke("e2e_emit", {payload}));""", payload)
        self.assertEqual(got, payload)

    def test_bridge_cannot_be_replaced_by_page_scripts(self):
        self.page.js("try { window.__UVO__ = null } catch (e) {}"
                     "try { window.__UVO__.core.invoke = null } catch (e) {}")
        self.assertEqual(self.page.js("return typeof window.__UVO__.core.invoke"), "function")

    def run_dialog(self, kind, message, answer, text=None, fallback=""):
        self.page.js("window.__dialog = undefined")
        self.app.run_async(DIALOG_SCRIPT, kind, message, fallback)
        alert = wait_until(lambda: open_alert(self.driver), what=f"the {kind} dialog")
        self.assertEqual(alert.text, str(message))
        if text is not None:
            alert.send_keys(text)
        answered = int(time.time() * 1000)
        if answer == "accept":
            alert.accept()
        else:
            alert.dismiss()
        got = wait_until(lambda: self.page.js("return window.__dialog"), what=f"{kind} to return")
        return got, answered

    def test_script_dialogs_hold_the_script_until_answered_through_webdriver(self):
        cases = [
            ("alert", 42, "accept", None, "", "undefined"),
            ("confirm", "Unpair?", "accept", None, "", True),
            ("confirm", "Unpair?", "dismiss", None, "", False),
            ("prompt", "Seal phrase", "accept", "tiger lamp", "", "tiger lamp"),
            ("prompt", "Seal phrase", "dismiss", "typed", "", None),
            ("prompt", "Seal phrase", "accept", None, "", ""),
        ]
        for kind, message, answer, text, fallback, expected in cases:
            with self.subTest(kind=kind, answer=answer, text=text):
                got, answered = self.run_dialog(kind, message, answer, text, fallback)
                self.assertEqual(got["result"], expected)
                # The script went on only once the dialog had been answered.
                self.assertGreaterEqual(got["returned"], answered)

    def test_tabs_switch(self):
        for key in ("open", "pair", "chat", "lock"):
            self.driver.find_element("css selector", f'[data-app-tab="{key}"]').click()
            for other in ("lock", "open", "pair", "chat"):
                panel = self.driver.find_element("id", f"app-panel-{other}")
                tab = self.driver.find_element("css selector", f'[data-app-tab="{other}"]')
                self.assertEqual(panel.is_displayed(), other == key, (key, other))
                self.assertEqual("app-tab-active" in tab.get_attribute("class"), other == key)

    def test_navigation_away_and_new_windows_are_refused(self):
        # The page within the app is the control: the same wait sees it load.
        inside = uvo_e2e.APP_URL + "?again"
        cases = [(inside, inside, None), ("http://127.0.0.1:9/", uvo_e2e.APP_URL, 1),
                 ("uvo://elsewhere/index.html", uvo_e2e.APP_URL, 1),
                 ("data:text/html,x", uvo_e2e.APP_URL, 1)]
        for target, url, stay in cases:
            self.page.js("window.__stay = 1")
            self.app.run_async(NAVIGATE, target)
            self.assertEqual(self.driver.current_url, url, target)
            self.assertEqual(self.page.js("return window.__stay"), stay, target)
            if url != uvo_e2e.APP_URL:
                self.driver.get(uvo_e2e.APP_URL)
                self.app.wait_for_page()
        self.assertIsNone(self.page.js("return window.open('http://127.0.0.1:9/')"))
        self.assertEqual(len(self.driver.window_handles), 1)

    def post_raw(self, message):
        """Posts a message straight to the bridge channel, past the page's script."""
        return self.app.run_async("""
            const [message, done] = arguments;
            window.webkit.messageHandlers.uvoBridge.postMessage(message)
              .then(v => done({answer: v === undefined ? "none" : JSON.parse(v)}),
                    e => done({error: String(e)}));""", message)

    def test_refused_messages_from_the_app_page_are_answered(self):
        refused = [
            (json.dumps({"key": "x" * 20, "origin": "uvo://localhost", "cmd": "e2e_echo",
                         "args": "{}"}), "bridge message refused: wrong IPC key"),
            (json.dumps({"origin": "uvo://localhost", "cmd": "e2e_echo", "args": "{}"}),
             "bridge message refused: no text field `key`"),
            ("not json", "bridge message refused: not a JSON object"),
            (42, "bridge message refused: not a text"),
        ]
        for message, error in refused:
            self.assertEqual(self.post_raw(message),
                             {"answer": {"ok": False, "error": error}}, message)

    def test_messages_from_another_origin_get_no_answer(self):
        forged = {"key": "", "origin": "https://evil.test", "cmd": "e2e_echo", "args": "{}"}
        self.assertEqual(self.post_raw(json.dumps(forged)), {"answer": "none"})

    def test_screenshots_at_full_and_minimum_size(self):
        for width, height in ((1100, 820), (520, 560)):
            self.app.resize(width, height)
            for tab in ("pair", "chat", "open", "lock"):
                button = self.driver.find_element("css selector", f'[data-app-tab="{tab}"]')
                button.click()
                wait_until(lambda: "app-tab-active" in button.get_attribute("class"),
                           what=f"the {tab} tab")
                self.app.settle()
                self.app.screenshot(f"shell-{tab}-{width}x{height}.png")
                self.assertLessEqual(self.page.js("return document.documentElement.scrollWidth"),
                                     self.page.js("return window.innerWidth"), (tab, width))
        self.driver.set_window_size(1100, 820)


class WithoutAutomation(unittest.TestCase):
    """The engine's remote control port opens only with --automation."""

    def control_port_opens(self, *args):
        root = __import__("tempfile").mkdtemp(prefix="uvo-noauto-")
        port = uvo_e2e.free_port()
        env = dict(uvo_e2e.data_environment(root), WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}")
        process = subprocess.Popen([uvo_e2e.app_binary(), *args], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_window("^UVO$", what="the main window", pid=process.pid)
            with __import__("socket").socket() as s:
                return s.connect_ex(("127.0.0.1", port)) == 0
        finally:
            process.terminate()
            process.wait(DEADLINE)

    # The engine listens on the port as it makes its web context, before the
    # window shows; so the port is looked at once the window shows, and the
    # run with --automation proves it open at that very moment.
    def test_only_automation_opens_the_control_port(self):
        self.assertFalse(self.control_port_opens("--keychain", "memory"))
        self.assertTrue(self.control_port_opens("--automation", "--keychain", "memory"))


class Lifecycle(unittest.TestCase):
    def setUp(self):
        self.root = __import__("tempfile").mkdtemp(prefix="uvo-life-")
        self.env = uvo_e2e.data_environment(self.root)
        self.binary = uvo_e2e.app_binary()
        self.started = []

    def tearDown(self):
        for process in self.started:
            if process.poll() is None:
                process.terminate()
                process.wait(DEADLINE)

    def launch(self, *args, env=None, wrapper=(), stderr=subprocess.PIPE):
        process = subprocess.Popen([*wrapper, self.binary, *args], env=env or self.env,
                                   stdout=subprocess.PIPE, stderr=stderr, text=True)
        self.started.append(process)
        return process

    def main_window(self, process):
        return wait_window("^UVO$", what="the main window", pid=process.pid)

    def test_quit_from_the_menu_ends_with_status_zero(self):
        first = self.launch()
        focus(self.main_window(first))
        subprocess.run(["xdotool", "key", "ctrl+q"], check=True)
        self.assertEqual(first.wait(DEADLINE), 0)

    def test_second_launch_hands_over_to_the_first(self):
        first = self.launch()
        self.main_window(first)
        second = self.launch()
        self.assertEqual(second.wait(DEADLINE), 0)
        self.assertIsNone(first.poll())

    def test_copy_on_another_session_bus_is_refused_by_the_data_lock(self):
        first = self.launch()
        self.main_window(first)
        env = dict(self.env)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        # A file, not a pipe: what the second bus starts may outlive the app
        # and hold a pipe open, so that reading it to its end would never end.
        with tempfile.TemporaryFile("w+") as stderr:
            second = self.launch(env=env, wrapper=("dbus-run-session", "--"), stderr=stderr)
            answer_dialog("Return", window=find_dialog())
            self.assertEqual(second.wait(DEADLINE), 1)
            stderr.seek(0)
            self.assertIn("UVO is already running with the data folder", stderr.read())
        self.assertIsNone(first.poll())

    def test_failed_setup_step_is_shown_and_ends_the_app(self):
        env = dict(self.env, UVO_E2E_FAIL_SETUP="peers.json: schema mismatch")
        process = self.launch(env=env)
        answer_dialog("Return", window=find_dialog())
        self.assertEqual(process.wait(DEADLINE), 1)
        self.assertIn("peers.json: schema mismatch", process.stderr.read())

    def test_bad_command_line_and_closed_descriptors(self):
        closed = subprocess.run(
            ["bash", "-c", '"$0" --no-such-option <&- >&- 2>&-', self.binary], env=self.env)
        self.assertEqual(closed.returncode, 2)
        only_stdout = subprocess.run(["bash", "-c", '"$0" --no-such-option >&-', self.binary],
                                     env=self.env, capture_output=True, text=True)
        self.assertEqual(only_stdout.returncode, 2)
        self.assertIn("unknown option: --no-such-option", only_stdout.stderr)


if __name__ == "__main__":
    unittest.main()
