"""The app's items in the Secret Service, read over D-Bus as any client of
the keyring reads them: every item whose service attribute is the app's
identifier, with its account attribute and its secret. Works on the real
GNOME keyring and on secret_service_stand_in.py alike, once unlocked.
Run with /usr/bin/python3 (Debian's python3-gi and python3-nacl)."""

import base64
import json

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
from nacl.bindings import crypto_scalarmult_base  # noqa: E402

SECRETS = "org.freedesktop.secrets"
SERVICE_PATH = "/org/freedesktop/secrets"
SERVICE = "org.freedesktop.Secret.Service"
LOGIN = "/org/freedesktop/secrets/collection/login"
IDENTITY = "static-private-key"
TIMEOUT_MS = 30000


def connect(address=None):
    """A connection of its own to the bus at address (the session bus if
    None): the keyring on it may have been replaced since the last one."""
    if address is None:
        address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def call(bus, path, interface, method, args, reply, destination=SECRETS):
    return bus.call_sync(destination, path, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NO_AUTO_START, TIMEOUT_MS, None).unpack()


def call_once(address, *args, **options):
    """call() on a connection opened for it."""
    bus = connect(address)
    try:
        return call(bus, *args, **options)
    finally:
        bus.close_sync(None)


def keyring_pid(address=None):
    """The process id of what owns the Secret Service's name."""
    return call_once(address, "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", GLib.Variant("(s)", (SECRETS,)), "(u)",
                     destination="org.freedesktop.DBus")[0]


def lock_login(address=None):
    """Locks the login keyring, as the desktop does when the screen locks."""
    call_once(address, SERVICE_PATH, SERVICE, "Lock", GLib.Variant("(ao)", ([LOGIN],)), "(aoo)")


def login_locked(address=None):
    return call_once(address, LOGIN, "org.freedesktop.DBus.Properties", "Get",
                     GLib.Variant("(ss)", ("org.freedesktop.Secret.Collection", "Locked")),
                     "(v)")[0]


def app_items(app_id, address=None):
    """[(account, secret bytes)] of the app's items, in the keyring's order."""
    bus = connect(address)
    try:
        return _items(bus, app_id)
    finally:
        bus.close_sync(None)


def _items(bus, app_id):
    _, session = call(bus, SERVICE_PATH, SERVICE, "OpenSession",
                      GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))), "(vo)")
    unlocked, locked = call(bus, SERVICE_PATH, SERVICE, "SearchItems",
                            GLib.Variant("(a{ss})", ({"service": app_id},)), "(aoao)")
    if locked:
        raise AssertionError(f"the app's items are locked: {locked}")
    secrets = call(bus, SERVICE_PATH, SERVICE, "GetSecrets",
                   GLib.Variant("(aoo)", (unlocked, session)), "(a{o(oayays)})")[0]
    items = []
    for path in unlocked:
        attributes = call(bus, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.freedesktop.Secret.Item", "Attributes")),
                          "(v)")[0]
        items.append((attributes.get("account", ""), bytes(secrets[path][2])))
    return items


def identity_fault(app_id, peers_json, address=None):
    """What is wrong with the keychain, or "": it must hold exactly the
    identity item, and in it the secret of the key that peers.json names."""
    with open(peers_json, encoding="utf-8") as f:
        public = json.load(f)["own_identity"]["public"]
    public_key = base64.urlsafe_b64decode(public + "=" * (-len(public) % 4))
    items = app_items(app_id, address)
    accounts = [account for account, _ in items]
    if accounts != [IDENTITY]:
        return f"the keychain holds the items {accounts}, not the identity item alone"
    secret = items[0][1]
    if len(secret) != 32 or crypto_scalarmult_base(secret) != public_key:
        return "the identity item does not hold the secret of the key that peers.json names"
    return ""
