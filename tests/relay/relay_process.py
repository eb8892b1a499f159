"""The loopback test relay (loopback_relay.py) as a child process on
127.0.0.1, driven through its control lines.

    relay = RelayProcess(private_key_hex)          # any free port
    relay = RelayProcess(private_key_hex, port)    # that port or an error
    relay.control({"stats": True})                 # its one-line answer
    relay.stop()

The relay's own complaints go to this process's stderr, the test's log.
"""

import json
import os
import subprocess
import sys
import threading

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "loopback_relay.py")


class RelayProcess:
    def __init__(self, private_key_hex, port=None):
        command = [sys.executable, SCRIPT, "--key", private_key_hex]
        if port is not None:
            command += ["--port", str(port)]
        self._process = subprocess.Popen(command, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
        self._lock = threading.Lock()
        first = self._process.stdout.readline().split()
        if len(first) != 2 or first[0] != "port" or (port is not None and first[1] != str(port)):
            self.stop()
            where = f"127.0.0.1:{port}" if port is not None else "127.0.0.1"
            raise RuntimeError(f"the loopback relay did not start on {where}; "
                               "its error is in the log above")
        self.port = int(first[1])

    def control(self, command):
        """Sends one control line; returns the relay's one-line answer."""
        with self._lock:
            self._process.stdin.write(json.dumps(command) + "\n")
            self._process.stdin.flush()
            return self._process.stdout.readline().strip()

    def mailbox(self, public_hex):
        """What waits for public_hex, as a list."""
        return json.loads(self.control({"mailbox": public_hex}))

    def stop(self):
        if self._process is None:
            return
        # The relay ends when its control input closes.
        self._process.stdin.close()
        try:
            self._process.wait(10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._process.stdout.close()
        self._process = None
