"""A stand-in Secret Service for the keychain's tests. It owns
org.freedesktop.secrets on the session bus named by DBUS_SESSION_BUS_ADDRESS
and keeps its items in memory. By the mode given it is:

  keyring        a working keyring: plain sessions, one collection that is
                 the default, items found by their attributes;
  refuse         a service that answers every call with an error (REFUSAL);
  refuse-items   a keyring whose sessions and collection work but that
                 refuses every call on items (SearchItems, GetSecrets,
                 CreateItem, Delete) under an error name of its own, which
                 GLib does not know (UNKNOWN_REFUSAL);
  prompt         a keyring whose new items need a prompt that never
                 completes, as when nobody answers the system prompter; only
                 a client's Dismiss ends it, as a dismissed prompt.

Options, for the keyring modes:

  --locked            the collection starts locked;
  --no-default        there is no collection yet: ReadAlias("default")
                      answers "/" and CreateCollection makes one;
  --prompt-on LIST    the actions that need a prompt, of create, unlock,
                      delete, collection (prompt mode: create);
  --answer FORM       how each prompt ends once the client calls Prompt:
                      accept (the action is done), dismiss (Completed(true,
                      "/")), dismiss-empty (Completed(true, "")), wrong-type
                      (Completed(false, "")), wrong-signature (a Completed
                      that carries one string), vanish (the service exits),
                      never (only Dismiss ends it; prompt mode's answer);
  --answer-after S    each prompt ends S seconds after Prompt, as when its
                      user takes that long;
  --call-delay MS     each call is answered MS milliseconds after it came.

It prints "ready" once it owns the name and "prompting" each time a client
waits on its prompt. On the interface DEBUG, Calls answers how many calls of
each method it received and Sessions how many sessions it opened; SetAnswer
changes how later prompts end; Hold(account) keeps every later CreateItem of
an item with that account unanswered and undone, printing "holding" for
each, as a service that stopped with the calls queued; Release carries the
held ones out, answers them and stops holding; Secret(account) answers the
bytes that the item with that account holds, empty when there is none;
Items answers the account and the bytes of every item, in the order made;
Refuse(method, account) refuses every later CreateItem or Delete of an item
with that account (REFUSED_ITEM), until Allow(method, account); Complete ends every open prompt as
accepted, as a user who answers after the client stopped listening. It runs
until it is stopped.
Run it with /usr/bin/python3 (Debian's python3-gi)."""

import argparse
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_NAME = "org.freedesktop.secrets"
REFUSAL = "the test keyring refuses every call"
UNKNOWN_REFUSAL_NAME = "org.example.Keyring.Error.Refused"
UNKNOWN_REFUSAL = "the test keyring refuses to touch items"
DEBUG = "org.example.Keyring.Debug"
LOCKED_ERROR = "org.freedesktop.Secret.Error.IsLocked"
REFUSED_ITEM = "the test keyring refuses this item"

SERVICE_PATH = "/org/freedesktop/secrets"
COLLECTION = "/org/freedesktop/secrets/collection/login"
DEFAULT_ALIAS = "/org/freedesktop/secrets/aliases/default"
SERVICE = "org.freedesktop.Secret.Service"
COLLECTION_IFACE = "org.freedesktop.Secret.Collection"
ITEM_IFACE = "org.freedesktop.Secret.Item"
PROMPT_IFACE = "org.freedesktop.Secret.Prompt"
PROPERTIES = "org.freedesktop.DBus.Properties"
SERVICE_METHODS = {"OpenSession", "ReadAlias", "CreateCollection", "SearchItems", "Lock", "Unlock",
                   "GetSecrets"}
ITEM_CALLS = {"SearchItems", "GetSecrets", "CreateItem", "Delete", "GetSecret"}
ANSWERS = ("accept", "dismiss", "dismiss-empty", "wrong-type", "wrong-signature", "vanish",
           "never")


class Held(Exception):
    """A call that is answered later, if at all."""


class Refused(Exception):
    def __init__(self, name, text):
        super().__init__(text)
        self.name = name
        self.text = text


class Keyring:
    """The service's state and its answers: each method returns the reply's
    body as a Variant, or raises Refused."""

    def __init__(self, options, connection):
        self.options = options
        self.connection = connection
        self.has_collection = not options.no_default
        self.locked = options.locked
        self.items = {}  # path: {"attributes", "label", "secret", "type"}
        self.sessions = set()
        self.prompts = {}  # path: (action, result type)
        self.serial = 0
        self.calls = {}
        self.held_account = None
        self.held = []  # (connection, message) of the CreateItem calls held
        self.refused = set()  # (method, account) refused by Refuse

    def next_path(self, folder):
        self.serial += 1
        return f"{folder}/{self.serial}"

    # The service

    def OpenSession(self, algorithm, _input):
        if algorithm != "plain":
            raise Refused("org.freedesktop.DBus.Error.NotSupported", "only plain sessions")
        session = self.next_path("/org/freedesktop/secrets/session")
        self.sessions.add(session)
        return GLib.Variant("(vo)", (GLib.Variant("s", ""), session))

    def ReadAlias(self, name):
        found = COLLECTION if name == "default" and self.has_collection else "/"
        return GLib.Variant("(o)", (found,))

    def CreateCollection(self, _properties, _alias):
        def create():
            self.has_collection = True
            return GLib.Variant("o", COLLECTION)
        if self.has_collection:
            return GLib.Variant("(oo)", (COLLECTION, "/"))
        return self.maybe_prompt("collection", create, lambda result: GLib.Variant(
            "(oo)", (result.unpack() if result else "/", "/")))

    def SearchItems(self, attributes):
        found = [path for path, item in self.items.items()
                 if all(item["attributes"].get(k) == v for k, v in attributes.items())]
        return GLib.Variant("(aoao)", ([] if self.locked else found, found if self.locked else []))

    def Lock(self, objects):
        self.locked = True
        return GLib.Variant("(aoo)", (objects, "/"))

    def Unlock(self, objects):
        def unlock():
            self.locked = False
            return GLib.Variant("ao", objects)
        if not self.locked:
            return GLib.Variant("(aoo)", (objects, "/"))
        return self.maybe_prompt("unlock", unlock,
                                 lambda result: GLib.Variant("(aoo)", (result.unpack(), "/")))

    def GetSecrets(self, items, session):
        self.check_session(session)
        if self.locked:
            raise Refused(LOCKED_ERROR, "the collection is locked")
        found = {path: self.secret(path, session) for path in items if path in self.items}
        return GLib.Variant("(a{o(oayays)})", (found,))

    # The collection and its items

    def check_refused(self, method, attributes):
        if (method, attributes.get("account")) in self.refused:
            raise Refused("org.freedesktop.DBus.Error.AccessDenied", REFUSED_ITEM)

    def CreateItem(self, path, properties, secret, replace):
        if not self.has_collection or path not in (COLLECTION, DEFAULT_ALIAS):
            raise Refused("org.freedesktop.DBus.Error.UnknownObject", f"no collection {path}")
        session, _params, value, content_type = secret
        self.check_session(session)
        if self.locked:
            raise Refused(LOCKED_ERROR, "Cannot create an item in a locked collection")
        attributes = dict(properties.get(ITEM_IFACE + ".Attributes", {}))
        self.check_refused("CreateItem", attributes)
        label = properties.get(ITEM_IFACE + ".Label", "")

        def create():
            path = next((p for p, item in self.items.items()
                         if replace and item["attributes"] == attributes), None)
            path = path or self.next_path(COLLECTION)
            self.items[path] = {"attributes": attributes, "label": label,
                                "secret": bytes(value), "type": content_type}
            return GLib.Variant("o", path)
        return self.maybe_prompt("create", create, lambda result: GLib.Variant(
            "(oo)", (result.unpack(), "/")))

    def Delete(self, path):
        if path not in self.items:
            raise Refused("org.freedesktop.DBus.Error.UnknownObject", f"no item {path}")
        if self.locked:
            raise Refused(LOCKED_ERROR, "the collection is locked")
        self.check_refused("Delete", self.items[path]["attributes"])

        def delete():
            self.items.pop(path, None)
            return GLib.Variant("s", "")
        return self.maybe_prompt("delete", delete, lambda result: GLib.Variant("(o)", ("/",)))

    def GetSecret(self, path, session):
        self.check_session(session)
        return GLib.Variant("((oayays))", (self.secret(path, session),))

    def secret(self, path, session):
        item = self.items[path]
        return (session, b"", item["secret"], item["type"])

    def check_session(self, session):
        if session not in self.sessions:
            raise Refused("org.freedesktop.Secret.Error.NoSession", f"no session {session}")

    def properties(self, path):
        if path == SERVICE_PATH:
            return {"Collections": GLib.Variant("ao", [COLLECTION] if self.has_collection else [])}
        if path == COLLECTION:
            return {"Locked": GLib.Variant("b", self.locked),
                    "Label": GLib.Variant("s", "Login"),
                    "Items": GLib.Variant("ao", list(self.items))}
        if path in self.items:
            item = self.items[path]
            return {"Locked": GLib.Variant("b", self.locked),
                    "Label": GLib.Variant("s", item["label"]),
                    "Attributes": GLib.Variant("a{ss}", item["attributes"])}
        raise Refused("org.freedesktop.DBus.Error.UnknownObject", f"no object {path}")

    # Prompts

    def maybe_prompt(self, action, perform, reply_without_prompt):
        """The reply: done at once, or a prompt that does it once accepted."""
        if action not in self.options.prompt_on:
            return reply_without_prompt(perform())
        prompt = self.next_path("/org/freedesktop/secrets/prompt")
        self.prompts[prompt] = perform
        replies = {"create": ("(oo)", ("/", prompt)), "collection": ("(oo)", ("/", prompt)),
                   "unlock": ("(aoo)", ([], prompt)), "delete": ("(o)", (prompt,))}
        kind, body = replies[action]
        return GLib.Variant(kind, body)

    def completed(self, prompt, body):
        self.prompts.pop(prompt, None)
        self.connection.emit_signal(None, prompt, PROMPT_IFACE, "Completed", body)

    def prompt_answer(self, prompt, answer=None):
        """Sends how the prompt ends, after the reply to Prompt."""
        perform = self.prompts.get(prompt)
        if perform is None:
            return False
        answer = answer or self.options.answer
        if answer == "accept":
            self.completed(prompt, GLib.Variant("(bv)", (False, perform())))
        elif answer == "dismiss":
            self.completed(prompt, GLib.Variant("(bv)", (True, GLib.Variant("o", "/"))))
        elif answer == "dismiss-empty":
            self.completed(prompt, GLib.Variant("(bv)", (True, GLib.Variant("s", ""))))
        elif answer == "wrong-type":
            self.completed(prompt, GLib.Variant("(bv)", (False, GLib.Variant("s", ""))))
        elif answer == "wrong-signature":
            self.completed(prompt, GLib.Variant("(s)", ("done",)))
        elif answer == "vanish":
            self.connection.flush_sync(None)
            os._exit(0)
        return False

    # Dispatch

    def answer(self, message):
        """The reply's body for a method call; raises Refused."""
        method = message.get_member()
        interface = message.get_interface()
        path = message.get_path()
        body = message.get_body()
        args = body.unpack() if body is not None else ()
        if interface == DEBUG and method == "Calls":
            return GLib.Variant("(a{su})", (self.calls,))
        if interface == DEBUG and method == "Sessions":
            return GLib.Variant("(u)", (len(self.sessions),))
        if interface == DEBUG and method == "Secret":
            held = [item["secret"] for item in self.items.values()
                    if item["attributes"].get("account") == args[0]]
            return GLib.Variant("(ay)", (held[0] if held else b"",))
        if interface == DEBUG and method == "SetAnswer":
            self.options.answer = args[0]
            return GLib.Variant("()", ())
        if interface == DEBUG and method == "Hold":
            self.held_account = args[0]
            return GLib.Variant("()", ())
        if interface == DEBUG and method == "Release":
            self.held_account = None
            for connection, held in self.held:
                reply_to(connection, held, self)
            self.held = []
            return GLib.Variant("()", ())
        if interface == DEBUG and method == "Items":
            return GLib.Variant("(a(say))", ([(item["attributes"].get("account", ""), item["secret"])
                                              for item in self.items.values()],))
        if interface == DEBUG and method == "Refuse":
            self.refused.add((args[0], args[1]))
            return GLib.Variant("()", ())
        if interface == DEBUG and method == "Allow":
            self.refused.discard((args[0], args[1]))
            return GLib.Variant("()", ())
        if interface == DEBUG and method == "Complete":
            for prompt in list(self.prompts):
                self.prompt_answer(prompt, "accept")
            return GLib.Variant("()", ())
        self.calls[method] = self.calls.get(method, 0) + 1
        mode = self.options.mode
        if mode == "refuse":
            raise Refused("org.freedesktop.DBus.Error.Failed", REFUSAL)
        if mode == "refuse-items" and method in ITEM_CALLS:
            raise Refused(UNKNOWN_REFUSAL_NAME, UNKNOWN_REFUSAL)
        if interface == PROPERTIES and method == "Get":
            value = self.properties(path).get(args[1])
            if value is None:
                raise Refused("org.freedesktop.DBus.Error.UnknownProperty", args[1])
            return GLib.Variant("(v)", (value,))
        if interface == PROPERTIES and method == "GetAll":
            return GLib.Variant("(a{sv})", (self.properties(path),))
        if interface == PROMPT_IFACE:
            if path not in self.prompts:
                raise Refused("org.freedesktop.DBus.Error.UnknownObject", f"no prompt {path}")
            if method == "Prompt":
                GLib.timeout_add(int(self.options.answer_after * 1000), self.prompt_answer, path)
                print("prompting", flush=True)
            elif method == "Dismiss":
                GLib.idle_add(self.completed, path,
                              GLib.Variant("(bv)", (True, GLib.Variant("o", "/"))))
            return GLib.Variant("()", ())
        if method == "CreateItem" and interface == COLLECTION_IFACE:
            attributes = args[0].get(ITEM_IFACE + ".Attributes", {})
            if self.held_account is not None and attributes.get("account") == self.held_account:
                print("holding", flush=True)
                raise Held()
            return self.CreateItem(path, *args)
        if method == "Delete" and interface == ITEM_IFACE:
            return self.Delete(path)
        if method == "GetSecret" and interface == ITEM_IFACE:
            return self.GetSecret(path, *args)
        if interface == SERVICE and method in SERVICE_METHODS:
            return getattr(self, method)(*args)
        raise Refused("org.freedesktop.DBus.Error.UnknownMethod", f"no method {method}")


def reply_to(connection, message, keyring):
    try:
        reply = Gio.DBusMessage.new_method_reply(message)
        reply.set_body(keyring.answer(message))
    except Held:
        keyring.held.append((connection, message))
        return
    except Refused as refusal:
        reply = Gio.DBusMessage.new_method_error_literal(message, refusal.name, refusal.text)
    connection.send_message(reply, Gio.DBusSendMessageFlags.NONE)


def parse(argv):
    parser = argparse.ArgumentParser(prog="secret_service_stand_in.py")
    parser.add_argument("mode", choices=("keyring", "refuse", "refuse-items", "prompt"))
    parser.add_argument("--locked", action="store_true")
    parser.add_argument("--no-default", action="store_true")
    parser.add_argument("--prompt-on", default="")
    parser.add_argument("--answer", choices=ANSWERS, default="accept")
    parser.add_argument("--answer-after", type=float, default=0)
    parser.add_argument("--call-delay", type=int, default=0)
    options = parser.parse_args(argv)
    options.prompt_on = set(filter(None, options.prompt_on.split(",")))
    if options.mode == "prompt":
        options.prompt_on.add("create")
        options.answer = "never"
    return options


def main():
    options = parse(sys.argv[1:])
    connection = Gio.bus_get_sync(Gio.BusType.SESSION)
    keyring = Keyring(options, connection)

    # Every call to this connection, whatever its object, is answered here,
    # in the order the calls came.
    def on_message(conn, message, incoming):
        if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
            GLib.timeout_add(options.call_delay, reply_to, conn, message, keyring)
            return None
        return message

    connection.add_filter(on_message)
    # Allows replacement and replaces a stand-in that allows it, so that a
    # test's next stand-in never waits for the last one's name to be freed.
    owned = connection.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        GLib.Variant("(su)", (BUS_NAME, 1 | 2 | 4)), GLib.VariantType("(u)"),
        Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    if owned != 1:
        sys.exit(f"could not own {BUS_NAME} (answer {owned})")
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
