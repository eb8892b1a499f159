"""What the web engine keeps: nothing on disk. The page holds its state in
sessionStorage for one run, and the native stores hold the rest, so a run
leaves the app's one data folder in the XDG homes and nothing else of its
own: no website data or cache named after the program."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uvo_e2e import APP_IDENTIFIER, UvoApp, peer_store, wait_until  # noqa: E402

# The real app against the loopback test relay: its chat screen polls from
# the start, and no test resolves an outside name.
APP = os.environ["UVO_LOOPBACK_APP"]
# Caches that the graphics and font libraries share with every program on
# the desktop; they are not the app's.
SHARED_CACHES = {"mesa_shader_cache", "fontconfig", "gstreamer-1.0"}

# The camera's first track, opened and closed again: the engine keeps the
# media devices' salts as website data.
OPEN_CAMERA = """
const done = arguments[0];
navigator.mediaDevices.getUserMedia({video: true, audio: false}).then((stream) => {
  const labels = stream.getVideoTracks().map((track) => track.label);
  stream.getTracks().forEach((track) => track.stop());
  done(labels);
}, (error) => done(String(error)));
"""


class WebDataTest(unittest.TestCase):
    def setUp(self):
        root = tempfile.mkdtemp(prefix="uvo-e2e-")
        # A test run that searches what its tests leave behind keeps it.
        if not os.environ.get("UVO_TEST_OUTPUTS"):
            self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        self.app = UvoApp(binary=APP, root=root)
        store, _ = peer_store([("bob", "phone")])
        self.app.seed("peers.json", store)
        self.addCleanup(self.app.stop)

    def wait_backup_status(self):
        self.app.page.wait_text("identity-backup-status-text",
                                lambda t: t not in ("", "Checking backup status…"),
                                "the backup status")

    def test_session_storage_lasts_the_run_and_nothing_else_is_kept(self):
        app, page = self.app, self.app.page
        app.start()
        app.wait_for_page()
        self.wait_backup_status()
        wait_until(lambda: page.shown("identity-risk-banner"), what="the banner")
        page.click("identity-risk-banner-dismiss")
        self.assertFalse(page.shown("identity-risk-banner"))
        # A reload within the run keeps the dismissal in sessionStorage.
        app.driver.refresh()
        app.wait_for_page()
        self.wait_backup_status()
        self.assertFalse(page.shown("identity-risk-banner"))
        labels = app.run_async(OPEN_CAMERA)
        self.assertIsInstance(labels, list, labels)
        self.assertEqual(len(labels), 1, labels)
        app.stop()

        self.assertEqual(os.listdir(app.env["XDG_DATA_HOME"]), [APP_IDENTIFIER])
        self.assertEqual(set(os.listdir(app.env["XDG_CACHE_HOME"])) - SHARED_CACHES, set())


if __name__ == "__main__":
    unittest.main()
