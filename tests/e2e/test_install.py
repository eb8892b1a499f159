"""The tree installed as a package installs it: `cmake --install` into a
scratch DESTDIR gives exactly the program, its desktop entry, its icon and its
AppStream metadata, each named after the identifier; both files pass
Debian's validators; and the installed program, started as its entry says,
opens a window whose identifier, WM_CLASS, title and icon are those that the
entry and the icon theme name. A build against another identifier installs
its own files beside them.

Run in the tree named by UVO_BUILD_DIR, built (scripts/test runs it in the
Release tree); the second identifier's tree is only configured, and draws
its icon."""

import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uvo_e2e import APP_IDENTIFIER, UvoApp, wait_window  # noqa: E402

BUILD_DIR = os.environ["UVO_BUILD_DIR"]
SOURCE_DIR = os.environ["UVO_SOURCE_DIR"]
CMAKE = os.environ.get("UVO_CMAKE", "cmake")
VERSION = os.environ["UVO_VERSION"]
PREFIX = "/usr"
ICON_SIDES = (16, 32, 48, 64, 128, 256)
SECOND_IDENTIFIER = "org.example.uvo-second"


def desktop_files(identifier):
    """What the desktop needs of a build, below the prefix."""
    return {f"share/applications/{identifier}.desktop",
            f"share/metainfo/{identifier}.metainfo.xml",
            *(f"share/icons/hicolor/{side}x{side}/apps/{identifier}.png" for side in ICON_SIDES)}


def installed_files(root):
    return {os.path.relpath(os.path.join(folder, name), root)
            for folder, _, names in os.walk(root) for name in names}


def install(build_dir, destdir, *args):
    subprocess.run([CMAKE, "--install", build_dir, "--prefix", PREFIX, *args], check=True,
                   env={**os.environ, "DESTDIR": destdir}, stdout=subprocess.DEVNULL)


def read_entry(path):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    return entry["Desktop Entry"]


def validate(test, destdir, identifier):
    """Runs both validators on the installed entry and metadata."""
    share = os.path.join(destdir, PREFIX.lstrip("/"), "share")
    for command in (["desktop-file-validate", f"{share}/applications/{identifier}.desktop"],
                    ["appstreamcli", "validate", "--no-net",
                     f"{share}/metainfo/{identifier}.metainfo.xml"]):
        checked = subprocess.run(command, capture_output=True, text=True)
        test.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        test.assertNotIn("error:", checked.stdout + checked.stderr)


def check_names(test, share, identifier):
    """The entry and the metadata name the build's identifier throughout."""
    entry = read_entry(f"{share}/applications/{identifier}.desktop")
    test.assertEqual(entry["Exec"], "uvo")
    test.assertEqual(entry["Icon"], identifier)
    test.assertEqual(entry["StartupWMClass"], identifier)
    test.assertEqual(entry["Categories"], "Utility;Security;")
    meta = ElementTree.parse(f"{share}/metainfo/{identifier}.metainfo.xml").getroot()
    test.assertEqual(meta.findtext("id"), identifier)
    test.assertEqual(meta.findtext("launchable[@type='desktop-id']"), f"{identifier}.desktop")
    test.assertEqual([r.get("version") for r in meta.iter("release")], [VERSION])
    return entry


def window_property(window, name, form=None):
    # xprop cuts a property at some 64 KiB unless told; the icons are larger.
    command = ["xprop", "-len", str(1 << 24), "-id", window, "-notype"]
    if form:
        command += ["-f", name, form]
    shown = subprocess.run(command + [name], capture_output=True, text=True, check=True).stdout
    return shown.split(" = ", 1)[1].strip() if " = " in shown else None


def window_icons(window):
    """{side: ARGB values} of the icons that the window offers (_NET_WM_ICON)."""
    values = [int(v) for v in window_property(window, "_NET_WM_ICON", "32c").split(",")]
    icons = {}
    while values:
        width, height = values[0], values[1]
        icons[width] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return icons


def png_argb(path):
    """The PNG file's pixels as ARGB values, as _NET_WM_ICON carries them."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    image = GdkPixbuf.Pixbuf.new_from_file(path)
    assert image.get_has_alpha() and image.get_n_channels() == 4, path
    data, stride = image.get_pixels(), image.get_rowstride()
    argb = []
    for row in range(image.get_height()):
        for col in range(image.get_width()):
            r, g, b, a = data[row * stride + col * 4: row * stride + col * 4 + 4]
            argb.append(a << 24 | r << 16 | g << 8 | b)
    return image.get_width(), image.get_height(), argb


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.destdir = tempfile.mkdtemp(prefix="uvo-install-")
        install(BUILD_DIR, cls.destdir)
        cls.root = os.path.join(cls.destdir, PREFIX.lstrip("/"))
        cls.share = os.path.join(cls.root, "share")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.destdir, ignore_errors=True)

    def test_installs_exactly_the_program_and_its_desktop_files(self):
        self.assertEqual(installed_files(self.destdir),
                         {os.path.join(PREFIX.lstrip("/"), path)
                          for path in {"bin/uvo", *desktop_files(APP_IDENTIFIER)}})
        self.assertTrue(os.access(os.path.join(self.root, "bin/uvo"), os.X_OK))

    def test_entry_and_metadata_pass_the_validators(self):
        validate(self, self.destdir, APP_IDENTIFIER)

    def test_installed_program_shows_the_window_that_its_entry_names(self):
        entry = check_names(self, self.share, APP_IDENTIFIER)
        # Started as a launcher starts it: Exec found on the PATH.
        program = shutil.which(entry["Exec"], path=os.path.join(self.root, "bin"))
        self.assertEqual(program, os.path.join(self.root, "bin", "uvo"))
        with UvoApp(binary=program) as app:
            app.wait_for_page()
            app.page.wait_text("vault-load-status", lambda t: t == "Ready", "the page's Ready")
            subtitle = app.page.js("return document.querySelector('.subtitle').textContent")
            window = wait_window("^UVO$")
            self.assertEqual(window_property(window, "_GTK_APPLICATION_ID"),
                             f'"{APP_IDENTIFIER}"')
            self.assertEqual(window_property(window, "WM_CLASS"),
                             f'"{entry["StartupWMClass"]}", "{entry["StartupWMClass"]}"')
            self.assertEqual(window_property(window, "WM_NAME"), f'"{entry["Name"]}"')
            icons = window_icons(window)
        self.assertEqual(entry["Comment"], subtitle)
        self.assertEqual(sorted(icons), list(ICON_SIDES))
        for side in ICON_SIDES:
            png = f"{self.share}/icons/hicolor/{side}x{side}/apps/{entry['Icon']}.png"
            self.assertEqual(png_argb(png), (side, side, icons[side]), png)

    def test_a_build_for_another_identifier_installs_beside_this_one(self):
        # Its files alone: the program is the same one for every identifier,
        # and building it would compile most of the tree again.
        second = os.path.join(tempfile.mkdtemp(prefix="uvo-second-"), "build")
        self.addCleanup(shutil.rmtree, os.path.dirname(second), ignore_errors=True)
        subprocess.run([CMAKE, "-S", SOURCE_DIR, "-B", second, "--log-level=WARNING",
                        f"-DUVO_APP_IDENTIFIER={SECOND_IDENTIFIER}", "-DBUILD_TESTING=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run([CMAKE, "--build", second, "--target", "uvo_window_icon"], check=True,
                       stdout=subprocess.DEVNULL)
        destdir = tempfile.mkdtemp(prefix="uvo-install-")
        self.addCleanup(shutil.rmtree, destdir, ignore_errors=True)
        install(BUILD_DIR, destdir)
        install(second, destdir, "--component", "desktop")
        self.assertEqual(installed_files(destdir),
                         {os.path.join(PREFIX.lstrip("/"), path) for path in
                          {"bin/uvo", *desktop_files(APP_IDENTIFIER),
                           *desktop_files(SECOND_IDENTIFIER)}})
        validate(self, destdir, SECOND_IDENTIFIER)
        share = os.path.join(destdir, PREFIX.lstrip("/"), "share")
        check_names(self, share, SECOND_IDENTIFIER)
        check_names(self, share, APP_IDENTIFIER)


if __name__ == "__main__":
    unittest.main()
