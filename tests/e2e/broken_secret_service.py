"""A Secret Service that never keeps a secret, for the window tests of the
keychain. It owns org.freedesktop.secrets on the session bus named by
DBUS_SESSION_BUS_ADDRESS and, by the mode given:

  refuse   answers every call with an error (REFUSAL);
  prompt   answers as a keyring that must first ask for a password: a new
           item needs a prompt, and that prompt never completes, as when
           nobody answers the system prompter; only a client's Dismiss
           ends it, as a dismissed prompt.

It prints "ready" once it owns the name, and "prompting" each time a client
waits on its prompt, and runs until it is stopped.
Run it with /usr/bin/python3 (Debian's python3-gi)."""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_NAME = "org.freedesktop.secrets"
REFUSAL = "the test keyring refuses every call"
COLLECTION = "/org/freedesktop/secrets/collection/login"
PROMPT = "/org/freedesktop/secrets/prompt/unanswered"
SESSION = "/org/freedesktop/secrets/session/plain"


def prompting_answer(message):
    """The reply of a keyring that prompts: a body, an error's (name, text),
    or None to refuse the call."""
    method = message.get_member()
    if method == "OpenSession":
        algorithm = message.get_body().unpack()[0]
        if algorithm != "plain":
            return "org.freedesktop.DBus.Error.NotSupported", "only plain sessions"
        return GLib.Variant("(vo)", (GLib.Variant("s", ""), SESSION))
    answers = {
        "ReadAlias": GLib.Variant("(o)", (COLLECTION,)),
        "SearchItems": GLib.Variant("(aoao)", ([], [])),
        "CreateItem": GLib.Variant("(oo)", ("/", PROMPT)),
        # Accepted; its Completed signal is sent only once it is dismissed.
        "Prompt": GLib.Variant("()", ()),
        "Dismiss": GLib.Variant("()", ()),
        "GetAll": GLib.Variant("(a{sv})", ({},)),
    }
    return answers.get(method)


def answer(connection, message, mode):
    body = prompting_answer(message) if mode == "prompt" else None
    if isinstance(body, GLib.Variant):
        reply = Gio.DBusMessage.new_method_reply(message)
        reply.set_body(body)
    else:
        name, text = body or ("org.freedesktop.DBus.Error.Failed", REFUSAL)
        reply = Gio.DBusMessage.new_method_error_literal(message, name, text)
    connection.send_message(reply, Gio.DBusSendMessageFlags.NONE)
    if mode == "prompt" and message.get_member() == "Prompt":
        print("prompting", flush=True)
    if mode == "prompt" and message.get_member() == "Dismiss":
        connection.emit_signal(None, PROMPT, "org.freedesktop.Secret.Prompt", "Completed",
                               GLib.Variant("(bv)", (True, GLib.Variant("o", "/"))))


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode not in ("refuse", "prompt"):
        sys.exit("usage: broken_secret_service.py refuse|prompt")
    connection = Gio.bus_get_sync(Gio.BusType.SESSION)

    # Every call to this connection, whatever its object, is answered here.
    def on_message(conn, message, incoming):
        if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
            GLib.idle_add(answer, conn, message, mode)
            return None
        return message

    connection.add_filter(on_message)
    owned = connection.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        GLib.Variant("(su)", (BUS_NAME, 4)), GLib.VariantType("(u)"),
        Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    if owned != 1:
        sys.exit(f"could not own {BUS_NAME} (answer {owned})")
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
