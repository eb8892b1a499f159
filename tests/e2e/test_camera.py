"""The camera scan in the real app on WebKit's mock camera, which the app
uses under automation: the engine's own stream, frames read and handed to
the QR decoder until the user stops the camera."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uvo_e2e import UvoApp, wait_until  # noqa: E402

APP = os.environ["UVO_LOOPBACK_APP"]

# Keeps the stream that the page gets and counts the frames that reach the
# decoder, passing both through unchanged.
WATCH = """
const media = navigator.mediaDevices;
const ask = media.getUserMedia.bind(media);
window.__streams = [];
media.getUserMedia = (constraints) => ask(constraints).then((stream) => {
  window.__streams.push({constraints: constraints, stream: stream});
  return stream;
});
const decode = window.jsQR;
window.__frames = [];
window.jsQR = (pixels, width, height) => {
  window.__frames.push([width, height, pixels.length]);
  return decode(pixels, width, height);
};
"""


class MockCameraTest(unittest.TestCase):
    def setUp(self):
        self.app = UvoApp(binary=APP)
        self.app.start()
        self.addCleanup(self.app.stop)
        self.app.wait_for_page()
        self.page = self.app.page

    def test_the_scanner_reads_the_cameras_frames_until_stopped(self):
        self.page.tab("pair")
        self.page.js(WATCH)
        button = self.page.element("pair-scan-btn")
        button.click()
        self.page.wait_text("pair-scan-status",
                            lambda t: t == "Camera on. Point at a UVO pairing QR.",
                            "the camera to start")
        self.assertEqual(self.page.text("pair-scan-btn"), "Stop camera")
        self.assertTrue(self.page.element("pair-scan-video").is_displayed())
        asked = self.page.js("const s = window.__streams[0]; return [s.constraints,"
                             " s.stream.getVideoTracks().map(t => t.label),"
                             " s.stream.getAudioTracks().length]")
        self.assertEqual(asked[0], {"video": {"facingMode": "environment"}, "audio": False})
        self.assertEqual(len(asked[1]), 1)
        self.assertTrue(asked[1][0].startswith("Mock video device"), asked[1])
        self.assertEqual(asked[2], 0)
        # Whole frames of the video reach the decoder, one after another.
        frames = wait_until(
            lambda: self.page.js("return window.__frames.length >= 3 && window.__frames"),
            what="frames for the decoder")
        width, height, size = frames[0]
        self.assertGreater(width, 0)
        self.assertEqual(size, width * height * 4)
        self.assertEqual([width, height], self.page.js(
            "const v = document.getElementById('pair-scan-video');"
            " return [v.videoWidth, v.videoHeight]"))
        self.app.screenshot("camera-mock-scanning.png")

        button.click()
        self.assertEqual(self.page.text("pair-scan-btn"), "Scan QR with camera")
        self.assertFalse(self.page.element("pair-scan-video").is_displayed())
        self.assertEqual(self.page.js("return window.__streams[0].stream.getTracks()"
                                      ".map(t => t.readyState)"), ["ended"])
        self.assertIsNone(
            self.page.js("return document.getElementById('pair-scan-video').srcObject"))
        stopped_at = self.page.js("return window.__frames.length")
        # No frame is read once the camera is off.
        self.app.run_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
        self.assertEqual(self.page.js("return window.__frames.length"), stopped_at)


if __name__ == "__main__":
    unittest.main()
