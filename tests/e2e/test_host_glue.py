"""The host glue (app.js) in the shell host: downloads become save commands,
clipboard writes and the file label go to the native side, no context menu."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uvo_e2e import (DEADLINE, AppTestCase, answer_dialog, enter_path,  # noqa: E402
                     wait_until, wait_window)

READ_CLIPBOARD = """
import gi, sys
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()
sys.stdout.write(text or "")
"""

# Makes a download link for a Blob, as the vault logic does, and clicks a
# span inside it (or the link itself); one link for each entry.
CLICK_DOWNLOADS = """
const [links, done] = arguments;
for (const {text, download, revoke, passthrough} of links) {
  const url = URL.createObjectURL(new Blob([text], {type: "application/json"}));
  if (revoke) URL.revokeObjectURL(url);
  const link = document.createElement("a");
  link.href = url;
  if (download !== null) link.setAttribute("download", download);
  if (passthrough) link.setAttribute("data-vault-passthrough", "1");
  const inner = document.createElement("span");
  inner.textContent = "save";
  link.appendChild(inner);
  document.body.appendChild(link);
  inner.click();
  link.remove();
}
done(true);
"""


def saved(text, filename):
    return {"name": "save_vault_file", "args": {"payload": {"filename": filename, "text": text}}}


class HostGlue(AppTestCase):
    file_dialogs = True

    def calls(self):
        return self.app.invoke("e2e_calls")["value"]

    def wait_calls(self, count):
        """The calls recorded once there are count of them. A call that the
        same step makes after them reaches the host before the last round
        trip here, so it shows up too."""
        got = []
        wait_until(lambda: got.extend(self.calls()) or len(got) >= count,
                   what=f"{count} recorded call(s)")
        return got + self.calls()

    def setUp(self):
        self.calls()

    def test_download_link_becomes_a_save_command_with_the_text(self):
        cases = [
            ("{\"v\": \"caf\u00e9 \u2014 \U0001F512\"}", "note.vault.json", "note.vault.json"),
            ("sheet", "", "vault.bin"),
        ]
        for text, download, filename in cases:
            with self.subTest(download=download):
                self.app.run_async(CLICK_DOWNLOADS, [{"text": text, "download": download}])
                self.assertEqual(self.wait_calls(1), [saved(text, filename)])

    def test_links_it_must_not_save_are_left_alone(self):
        # A link saved after each one shows that the glue has dealt with it.
        after = {"text": "after", "download": "after.vault.json"}
        for options in ({"passthrough": True}, {"revoke": True}):
            with self.subTest(options=options):
                link = dict(options, text="x", download="a.vault.json")
                self.app.run_async(CLICK_DOWNLOADS, [link, after])
                self.assertEqual(self.wait_calls(1), [saved("after", "after.vault.json")])
        self.assertTrue(self.driver.current_url.startswith("uvo://localhost/"))

    def test_clipboard_writes_go_to_the_copy_command(self):
        got = self.app.run_async("""const done = arguments[0];
            navigator.clipboard.writeText("armor text").then(() => done("ok"), e => done(String(e)));""")
        self.assertEqual(got, "ok")
        self.assertEqual(self.wait_calls(1),
                         [{"name": "copy_to_clipboard", "args": {"text": "armor text"}}])

    def click_file_label(self):
        self.page.tab("open")
        self.page.js("""
            window.__inputs = 0;
            if (!window.__listening) {
              window.__listening = true;
              document.getElementById('vault-decrypt-input').addEventListener('input',
                () => window.__inputs++);
            }
            document.querySelector('label[for="vault-decrypt-file"]').click();""")

    def test_file_label_opens_the_native_picker(self):
        box = self.driver.find_element("id", "vault-decrypt-input")
        status = self.driver.find_element("id", "vault-decrypt-status")
        self.driver.execute_script("arguments[0].value = 'kept'", box)
        picked = [{"name": "pick_vault_file", "args": {}}]
        self.app.invoke("e2e_set_pick", {"answer": {"loaded": False}})
        self.click_file_label()
        # The answer reached the page before the round trip that saw the call.
        self.assertEqual(self.wait_calls(1), picked)
        self.assertEqual(box.get_attribute("value"), "kept")

        self.app.invoke("e2e_set_pick", {"answer": {
            "loaded": True, "text": "{\"vault\": 1}", "filename": "box.vault.json"}})
        self.click_file_label()
        wait_until(lambda: status.text == "Loaded box.vault.json. Now type the password.",
                   what="the loaded file's status")
        self.assertEqual(self.wait_calls(1), picked)
        self.assertEqual(box.get_attribute("value"), "{\"vault\": 1}")
        self.assertEqual(self.driver.execute_script("return window.__inputs"), 1)
        self.assertEqual(status.get_attribute("class"), "app-status app-status-info")

    def test_page_has_no_context_menu(self):
        prevented = self.driver.execute_script("""
            const e = new MouseEvent('contextmenu', {bubbles: true, cancelable: true});
            document.getElementById('vault-encrypt-message').dispatchEvent(e);
            return e.defaultPrevented;""")
        self.assertTrue(prevented)

    def test_answers_from_other_threads_reach_the_page(self):
        self.assertEqual(self.app.invoke("e2e_later"), {"ok": True, "value": "later"})

    def test_clipboard_write_from_a_worker_thread(self):
        self.assertEqual(self.app.invoke("e2e_clipboard", {"text": "armor é"}),
                         {"ok": True, "value": None})
        read = subprocess.run([sys.executable, "-c", READ_CLIPBOARD], capture_output=True,
                              text=True, timeout=DEADLINE)
        self.assertEqual(read.stdout, "armor é", read.stderr)

    def pick(self, path=None):
        """Opens the dialog, then cancels it or answers it with path."""
        self.app.run_async("""const done = arguments[0];
            window.__picked = undefined;
            window.__UVO__.core.invoke("e2e_pick").then(v => window.__picked = {v});
            done(true);""")
        if path is None:
            answer_dialog("Escape", window=wait_window("^E2E open$", what="the open dialog"))
        else:
            enter_path("E2E open", "ctrl+l", path, "Open")
        return wait_until(lambda: self.driver.execute_script("return window.__picked"),
                          what="the dialog's answer")["v"]

    def test_open_dialog_answers_a_path_or_nothing(self):
        chosen = os.path.join(self.app.root, "box.vault.json")
        with open(chosen, "w") as f:
            f.write("{}")
        self.assertIsNone(self.pick())
        self.assertEqual(self.pick(chosen), chosen)

    def test_window_opens_centred(self):
        window = wait_window("^UVO$", what="the main window")
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                  capture_output=True, text=True).stdout
        values = dict(line.split("=") for line in geometry.split())
        screen = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True,
                                text=True).stdout.split()
        self.assertEqual((int(values["WIDTH"]), int(values["HEIGHT"])), (1100, 820))
        self.assertLessEqual(abs(int(values["X"]) - (int(screen[0]) - 1100) // 2), 1)
        self.assertLessEqual(abs(int(values["Y"]) - (int(screen[1]) - 820) // 2), 1)


if __name__ == "__main__":
    unittest.main()
