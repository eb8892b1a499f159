"""How scripts/bench judges a run, against stand-in benchmarks: small Python
programs that print rows through the benchmarks' own writers, exit, crash or
report failures as a benchmark can."""
import contextlib
import io
import os
import runpy
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_line import print_bench_row  # noqa: E402

BENCH = runpy.run_path(os.path.join(HERE, "..", "..", "scripts", "bench"))
SAMPLE = os.environ["BENCH_LINE_SAMPLE"]

# Two rows, one goal on a time ratio and one on a rate in percent.
ROWS = [("save", "store save / raw write", ("<=", 2)),
        ("rate", "link rate / raw rate", (">=", 50))]


def row_line(row_id, figure, baseline, ratio, unit="ms", ratio_unit="x"):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        print_bench_row(row_id, figure, baseline, ratio, unit, ratio_unit)
    return out.getvalue()


GOOD = row_line("save", 30.0, 20.0, 1.5) + row_line("rate", 60.0, 100.0, 60.0, "MB/s", "%")
# The dbus and GTK chatter that window benchmarks leave on standard error.
NOISE = ("dbus-daemon[1]: org.freedesktop.DBus.Error.AccessDenied: "
         "Failed to set fd limit to 65536: Operation not permitted\n")


def stand_in(stdout="", stderr="", status=0):
    code = "import sys; sys.stdout.write(%r); sys.stderr.write(%r); sys.exit(%d)" % (
        stdout, stderr, status)
    return [sys.executable, "-c", code]


def judged_all(benches, smoke=False):
    """The script's exit status, each row's cells by id, and its whole text."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = BENCH["run_all"](benches, list(benches), smoke)
    text = out.getvalue()
    cells = {}
    for bench in benches.values():
        for row_id, what, _ in bench.rows:
            line = next(line for line in text.splitlines() if line.startswith(what + " "))
            cells[row_id] = [cell.strip() for cell in line.split(" | ")]
    return status, cells, text


def judged(command, rows=ROWS, smoke=False):
    return judged_all({"fake": BENCH["Benchmark"](None, command, rows)}, smoke)


MISSED = row_line("save", 50.0, 20.0, 2.5) + row_line("rate", 40.0, 100.0, 40.0, "MB/s", "%")


class BenchScriptTest(unittest.TestCase):
    def test_goals_met_and_missed_leave_the_exit_status_alone(self):
        cases = [
            ("both met", GOOD, "", {"save": "yes", "rate": "yes"}),
            ("both missed", MISSED, "", {"save": "NO", "rate": "NO"}),
            ("chatter on stderr", GOOD, NOISE, {"save": "yes", "rate": "yes"}),
        ]
        for name, stdout, stderr, met in cases:
            with self.subTest(name):
                status, cells, text = judged(stand_in(stdout, stderr))
                self.assertEqual(status, 0, text)
                self.assertEqual({row_id: row[-1] for row_id, row in cells.items()}, met)
                self.assertNotIn("failed", text)

    def test_figures_come_from_the_lines_with_their_units(self):
        human = "save 99.0 ms, raw 1.0 ms: ratio 99.00 (goal <= 2)\n"
        status, cells, _ = judged(stand_in(human + GOOD))
        self.assertEqual(status, 0)
        self.assertEqual(cells["save"][1:], ["30.0 ms", "20.0 ms", "1.50x", "<= 2x", "yes"])
        self.assertEqual(cells["rate"][1:], ["60.0 MB/s", "100 MB/s", "60.0 %", ">= 50 %", "yes"])

    def test_a_broken_benchmark_fails_its_rows_and_the_script(self):
        kill = "import os, signal, sys; sys.stdout.write(%r); sys.stdout.flush(); " \
               "os.kill(os.getpid(), signal.SIGKILL)" % GOOD
        cases = [
            ("non-zero exit", stand_in(GOOD, "last words\n", 3), "exit status 3"),
            ("killed", [sys.executable, "-c", kill], "killed by signal 9"),
            ("reported failure", stand_in(GOOD, "BENCH FAILED: request failed: refused\n" * 2),
             "said: request failed: refused (2 times)"),
            ("a row missing", stand_in(row_line("save", 30.0, 20.0, 1.5)), "no line for row rate"),
            ("only human text", stand_in("save 30.0 ms, raw 20.0 ms: ratio 1.50\n"),
             "no line for row save"),
            ("a figure not a number", stand_in(row_line("save", 30.0, 0.0, float("inf"))
                                               + row_line("rate", 60.0, 100.0, 60.0)),
             "unreadable line: BENCH {\"row\":\"save\""),
            ("no such program", [os.path.join(HERE, "no-such-benchmark")], "did not start"),
        ]
        for name, command, reason in cases:
            with self.subTest(name):
                status, cells, text = judged(command)
                self.assertEqual(status, 1, text)
                self.assertEqual([row[-1] for row in cells.values()], ["failed", "failed"])
                self.assertIn("fake failed: ", text)
                self.assertIn(reason, text)

    def test_a_failed_benchmark_leaves_the_others_rows_alone(self):
        benches = {
            "good": BENCH["Benchmark"](None, stand_in(GOOD), ROWS),
            "broken": BENCH["Benchmark"](None, stand_in("", "", 1),
                                         [("merge", "merge growth", ("<=", 2))]),
        }
        status, cells, text = judged_all(benches)
        self.assertEqual(status, 1)
        self.assertEqual({row_id: row[-1] for row_id, row in cells.items()},
                         {"save": "yes", "rate": "yes", "merge": "failed"})
        self.assertIn("broken failed: exit status 1; no line for row merge", text)
        self.assertNotIn("good failed", text)

    def test_a_smoke_run_judges_no_figure_yet_fails_on_every_failure(self):
        # Rows only when the benchmark was started in its smoke run.
        smoke_rows = "import os, sys; sys.stdout.write(%r if os.environ.get('UVO_BENCH_SMOKE') " \
                     "== '1' else '')" % MISSED
        cases = [
            ("goals missed", [sys.executable, "-c", smoke_rows], 0, "not judged", ""),
            ("non-zero exit", stand_in(GOOD, "", 3), 1, "failed", "exit status 3"),
            ("reported failure", stand_in(GOOD, "BENCH FAILED: uvo-cmd did not start\n"), 1,
             "failed", "said: uvo-cmd did not start"),
            ("a row missing", stand_in(row_line("save", 30.0, 20.0, 1.5)), 1, "failed",
             "no line for row rate"),
        ]
        for name, command, want_status, met, reason in cases:
            with self.subTest(name):
                status, cells, text = judged(command, smoke=True)
                self.assertEqual(status, want_status, text)
                self.assertEqual([row[-1] for row in cells.values()], [met, met])
                self.assertIn(reason, text)

    def test_the_failure_shows_the_end_of_standard_error(self):
        stderr = "".join("line %d\n" % n for n in range(30))
        _, _, text = judged(stand_in(GOOD, stderr, 1))
        tail = text.split("last lines of its standard error:\n", 1)[1].splitlines()
        self.assertEqual([line.strip() for line in tail],
                         ["line %d" % n for n in range(20, 30)])

    def test_the_cpp_and_python_writers_write_the_same_row(self):
        args = ["rate", "60.5", "100", "60.5", "MB/s", "%"]
        cpp = subprocess.run([SAMPLE] + args, capture_output=True, text=True, check=True)
        python = row_line("rate", 60.5, 100, 60.5, "MB/s", "%")
        read = BENCH["read_row"]
        prefix = BENCH["ROW_PREFIX"]
        self.assertTrue(cpp.stdout.startswith(prefix))
        self.assertEqual(read(cpp.stdout[len(prefix):]), read(python[len(prefix):]))
        self.assertIsNotNone(read(python[len(prefix):]))

    def test_the_cpp_writers_failure_and_unfinished_figure_fail_the_run(self):
        cases = [
            ("reported failure", ["save", "1", "1", "1", "ms", "x", "store load: bad file"],
             "said: store load: bad file"),
            ("ratio not a number", ["save", "1", "0", "nan", "ms", "x"], "unreadable line"),
        ]
        for name, args, reason in cases:
            with self.subTest(name):
                status, cells, text = judged([SAMPLE] + args, rows=ROWS[:1])
                self.assertEqual(status, 1, text)
                self.assertEqual(cells["save"][-1], "failed")
                self.assertIn(reason, text)


if __name__ == "__main__":
    unittest.main()
