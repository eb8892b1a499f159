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
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from uvo_e2e import UvoApp  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from bench_line import print_bench_row  # noqa: E402
from bench_smoke import sized  # noqa: E402

MIB = 1024 * 1024
STRONG = sized((4, 96 * MIB), (1, 8 * MIB))
QUICK = (1, 32 * MIB)
RUNS = sized(5, 1)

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

    started = time.monotonic()
    app = UvoApp(binary=args.app)
    app.start()
    session_ms = (time.monotonic() - started) * 1000
    try:
        ready_ms = wait_ready(app.driver, started)
        driver = app.driver
        on_wasm = driver.execute_script("return uvoVault.runsOnWebAssembly()")
        driver.execute_script(PAGE_ARGON2ID, 1, 8 * MIB)  # warm the tiers up
        # Alternate the two so that both see the same load on the machine.
        page, native = [], []
        for _ in range(RUNS):
            page.append(driver.execute_script(PAGE_ARGON2ID, *STRONG))
            native += native_ms(args.native, STRONG, 2)[1:]  # the first run warms the memory
        self_test = sum(native_ms(args.native, QUICK, sized(6, 1)))
    finally:
        app.stop()

    page_med = statistics.median(page)
    native_med = statistics.median(native)
    print("page engine: %s" % ("WebAssembly" if on_wasm else "JavaScript FALLBACK"))
    print("Argon2id strong (4 passes, 96 MiB), median of %d:" % RUNS)
    print("  page   %8.1f ms  %s" % (page_med, ["%.0f" % x for x in page]))
    print("  native %8.1f ms  %s" % (native_med, ["%.0f" % x for x in native]))
    print("  ratio page/native: %.2f (goal <= 1.6)" % (page_med / native_med))
    print_bench_row("argon2id", page_med, native_med, page_med / native_med, "ms", "x")
    print("start-up, from launching the app (WebKitWebDriver included):")
    print("  window up (session)     %8.1f ms" % session_ms)
    print("  six native quick runs   %8.1f ms  (the self-test's Argon2id, natively)" % self_test)
    print("  \"Ready\" badge         %8.1f ms" % ready_ms)
    print("  page start-up after the window (load, library, self-test) %8.1f ms"
          % (ready_ms - session_ms))
    print("  ratio Ready / (window up + native self-test): %.2f"
          % (ready_ms / (session_ms + self_test)))
    print_bench_row("ready", ready_ms, session_ms + self_test,
                    ready_ms / (session_ms + self_test), "ms", "x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
