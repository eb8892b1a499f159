#!/usr/bin/python3
"""Argon2id at the strong preset in the page, in the app's real engine,
against native libsodium in the same run; and the time from app start to the
"Ready" badge against the native cost of the self-test.

Run through `cmake --build build --target bench_page` (under xvfb-run and
dbus-run-session when there is no display). Prints ratios; never fails on speed.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options

MIB = 1024 * 1024
STRONG = (4, 96 * MIB)
QUICK = (1, 32 * MIB)
RUNS = 3

PAGE_ARGON2ID = """
const [ops, mem] = arguments;
const salt = sodium.randombytes_buf(16);
const t = performance.now();
sodium.crypto_pwhash(32, 'bench-phrase-words-42', salt, ops, mem, sodium.crypto_pwhash_ALG_ARGON2ID13);
return performance.now() - t;
"""


def native_ms(native, limits, runs):
    out = subprocess.run([native, str(limits[0]), str(limits[1]), str(runs)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)["ms"]


def start_app(app, data_home):
    opts = Options()
    opts.binary_location = app
    opts.add_argument("--automation")
    os.environ["XDG_DATA_HOME"] = data_home
    return webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=opts)


def wait_ready(driver, started, limit_s=60):
    while time.monotonic() - started < limit_s:
        try:
            text = driver.find_element("id", "vault-load-status").text
        except Exception:  # the page may still be loading
            text = ""
        if text == "Ready":
            return (time.monotonic() - started) * 1000
        if text.startswith(("Crypto", "Self-test")):
            raise SystemExit("page did not become ready: " + text)
        time.sleep(0.01)
    raise SystemExit("page did not become ready within %d s" % limit_s)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--native", required=True)
    args = ap.parse_args()

    data_home = tempfile.mkdtemp(prefix="uvo-bench-")
    try:
        started = time.monotonic()
        driver = start_app(args.app, data_home)
        session_ms = (time.monotonic() - started) * 1000
        try:
            ready_ms = wait_ready(driver, started)
            on_wasm = driver.execute_script("return uvoVault.runsOnWebAssembly()")
            driver.execute_script(PAGE_ARGON2ID, 1, 8 * MIB)  # warm the tiers up
            page = [driver.execute_script(PAGE_ARGON2ID, *STRONG) for _ in range(RUNS)]
            bare_ms = driver.execute_script(
                "const n = performance.getEntriesByType('navigation')[0];"
                "return n ? n.domContentLoadedEventEnd : null;")
        finally:
            driver.quit()
    finally:
        shutil.rmtree(data_home, ignore_errors=True)

    native = native_ms(args.native, STRONG, RUNS)
    self_test = sum(native_ms(args.native, QUICK, 6))
    page_med = statistics.median(page)
    native_med = statistics.median(native)
    print("page engine: %s" % ("WebAssembly" if on_wasm else "JavaScript FALLBACK"))
    print("Argon2id strong (4 passes, 96 MiB), median of %d:" % RUNS)
    print("  page   %8.1f ms  %s" % (page_med, ["%.0f" % x for x in page]))
    print("  native %8.1f ms  %s" % (native_med, ["%.0f" % x for x in native]))
    print("  ratio page/native: %.2f (goal <= 1.6)" % (page_med / native_med))
    print("start-up, from launching the app:")
    print("  window up (WebDriver session) %8.1f ms" % session_ms)
    if bare_ms is not None:
        print("  page DOMContentLoaded         %8.1f ms  (after its navigation start)" % bare_ms)
    print("  six native quick runs         %8.1f ms  (the self-test's Argon2id, natively)" % self_test)
    print("  \"Ready\" badge               %8.1f ms" % ready_ms)
    print("  ratio Ready / (window up + native self-test): %.2f"
          % (ready_ms / (session_ms + self_test)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
