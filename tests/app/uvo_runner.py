"""One uvo-cmd process, as a test drives it: requests in, answer lines and
event lines out, each waited for with a deadline."""

import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading

UVO_CMD = os.environ["UVO_CMD"]
# The probe sends nothing; a loopback target keeps every invite on 127.0.0.1.
LOOPBACK_PROBE = "127.0.0.1:9"


class Runner:
    def __init__(self, data_dir=None, *flags):
        self._own_dir = data_dir is None
        self.data_dir = data_dir or tempfile.mkdtemp(prefix="uvo-runner-")
        self._stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [UVO_CMD, "--data-dir", self.data_dir, "--keychain", "memory",
             "--probe-target", LOOPBACK_PROBE, *flags],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._stderr)
        self.answers = queue.Queue()
        self.events = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8").rstrip("\n")
            parsed = json.loads(line)
            (self.events if "event" in parsed else self.answers).put((line, parsed))

    def send(self, cmd, args=None):
        request = {"cmd": cmd, "args": args if args is not None else {}}
        self.proc.stdin.write((json.dumps(request) + "\n").encode("utf-8"))
        self.proc.stdin.flush()

    def answer(self, timeout=60):
        return self.answers.get(timeout=timeout)[1]

    def call(self, cmd, args=None, timeout=60):
        self.send(cmd, args)
        return self.answer(timeout)

    def value(self, cmd, args=None):
        answer = self.call(cmd, args)
        assert answer["ok"], f"{cmd}: {answer}"
        return answer["value"]

    def event(self, timeout=30):
        """The next event line as printed, and its parsed form."""
        return self.events.get(timeout=timeout)

    def stored_peers(self):
        path = os.path.join(self.data_dir, "peers.json")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return json.load(f)["peers"]

    def close(self, timeout=60):
        """Closes stdin and waits for the exit; returns its status."""
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def errors(self):
        self._stderr.seek(0)
        return self._stderr.read().decode("utf-8", "replace")

    def cleanup(self):
        if self.proc.poll() is None:
            self.close()
        self._reader.join(10)
        self.proc.stdout.close()
        self._stderr.close()
        # A test run that searches what its tests leave behind keeps it.
        if self._own_dir and not os.environ.get("UVO_TEST_OUTPUTS"):
            shutil.rmtree(self.data_dir, ignore_errors=True)
