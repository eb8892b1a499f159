"""The loopback test relay that the loopback app talks to: the relay of the
relay client's tests (tests/relay/loopback_relay.py) on 127.0.0.1, at the
port and with the static key that the loopback app was built with.

    with LoopbackRelay() as relay:
        relay.mailbox(public_hex)          # what waits there, as a list
        relay.control({"fault": "error", "code": "x", "msg": "y"})

The build's settings come from the environment that tests/e2e/CMakeLists.txt
sets: UVO_E2E_RELAY_PORT and UVO_E2E_RELAY_STATIC_PK_HEX.
"""

import json
import os
import subprocess
import sys

from nacl.public import PrivateKey

RELAY_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "relay",
                            "loopback_relay.py")
# Test data: the relay's static private key, whose public key the loopback
# app holds as a build setting. It protects nothing.
RELAY_PRIVATE_KEY_HEX = "4c6f6f706261636b2072656c617920666f722074686520653265207465737400"


def relay_settings():
    """(port, public key hex) of the loopback app's relay."""
    try:
        return int(os.environ["UVO_E2E_RELAY_PORT"]), os.environ["UVO_E2E_RELAY_STATIC_PK_HEX"]
    except KeyError as missing:
        raise RuntimeError(f"set {missing} to the loopback app's relay setting") from None


class LoopbackRelay:
    def __init__(self):
        self.port, public_hex = relay_settings()
        derived = bytes(PrivateKey(bytes.fromhex(RELAY_PRIVATE_KEY_HEX)).public_key).hex()
        if derived != public_hex.lower():
            raise RuntimeError("the loopback app was built for another relay key than "
                               "RELAY_PRIVATE_KEY_HEX")
        self._process = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self._process = subprocess.Popen(
            [sys.executable, RELAY_SCRIPT, "--key", RELAY_PRIVATE_KEY_HEX, "--port",
             str(self.port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        first = self._process.stdout.readline().split()
        if first != ["port", str(self.port)]:
            self._process.wait(10)
            raise RuntimeError(f"the loopback relay did not start on 127.0.0.1:{self.port}: "
                               + self._process.stderr.read().strip())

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
        self._process.stderr.close()
        self._process = None

    def control(self, command):
        """Sends one control line; returns the relay's one-line answer."""
        self._process.stdin.write(json.dumps(command) + "\n")
        self._process.stdin.flush()
        return self._process.stdout.readline().strip()

    def mailbox(self, public_hex):
        return json.loads(self.control({"mailbox": public_hex}))

    def behave(self):
        self.control({"fault": "none"})
