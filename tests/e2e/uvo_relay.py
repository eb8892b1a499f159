"""The loopback test relay that the loopback app talks to: the relay of the
relay client's tests (tests/relay/loopback_relay.py) on 127.0.0.1, at the
port and with the static key that the loopback app was built with.

    class Test(TwoDevicesTestCase):        # apps cls.a and cls.b, and cls.relay

    with LoopbackRelay() as relay:
        relay.mailbox(public_hex)          # what waits there, as a list
        relay.control({"fault": "error", "code": "x", "msg": "y"})
        relay.put(to_hex, from_hex, vault_payload(text))
                                           # an envelope, as if delivered

The build's settings come from the environment that tests/e2e/CMakeLists.txt
sets: UVO_E2E_RELAY_PORT and UVO_E2E_RELAY_STATIC_PK_HEX.
"""

import json
import os
import sys
import time
import unittest

from nacl.public import PrivateKey

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "relay"))
from relay_process import RelayProcess  # noqa: E402
from uvo_e2e import UvoApp, b64url  # noqa: E402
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
        self._relay = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self._relay = RelayProcess(RELAY_PRIVATE_KEY_HEX, self.port)

    def stop(self):
        if self._relay is not None:
            self._relay.stop()
            self._relay = None

    def control(self, command):
        """Sends one control line; returns the relay's one-line answer."""
        return self._relay.control(command)

    def mailbox(self, public_hex):
        return self._relay.mailbox(public_hex)

    def behave(self):
        self.control({"fault": "none"})

    def put(self, to_hex, from_hex, envelope):
        """Stores envelope bytes for to_hex as if from_hex had delivered them;
        returns the envelope's id in hex."""
        return self.control({"put": {"to": to_hex, "from": from_hex, "envelope": envelope.hex()}})


def _payload(fields):
    # Compact, keys sorted: as the app writes its relay payloads.
    return json.dumps(fields, ensure_ascii=False, separators=(",", ":"), sort_keys=True).encode()


def vault_payload(vault_text, filename="vault.vault.json"):
    """A vault as relay_send_to_peer delivers it."""
    return _payload({"filename": filename, "note": None, "timestamp": int(time.time() * 1000),
                     "type": "vault-transfer", "vault_bytes_b64": b64url(vault_text.encode())})


def chat_payload(text, msg_id):
    """A chat message as chat_send delivers it; text is the page's envelope."""
    return _payload({"msg_id": msg_id, "text": text, "timestamp": int(time.time() * 1000),
                     "type": "chat-v1"})


class TwoDevicesTestCase(unittest.TestCase):
    """Two real apps, A and B, against the loopback relay for the whole test
    class, each with its own data folder, memory keychain and session bus;
    start_app() starts another. Each app's own_hex is its public key."""

    @classmethod
    def setUpClass(cls):
        cls.relay = LoopbackRelay()
        cls.relay.start()
        cls.apps = []
        try:
            cls.a = cls.start_app()
            cls.b = cls.start_app()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for app in cls.apps:
            app.stop()
        cls.relay.stop()

    @classmethod
    def start_app(cls):
        # Every app reports to the tests' accessibility bus, where the file
        # dialogs are watched: one with a bus of its own would announce its
        # own on the X display in place of the tests' one.
        app = UvoApp(binary=os.environ["UVO_LOOPBACK_APP"], own_session_bus=True,
                     file_dialogs=True)
        cls.apps.append(app)
        app.start()
        app.wait_for_page()
        app.own_hex = app.invoke("pairing_own_public_hex")["value"]
        return app
