#!/bin/sh
# Runs a command inside a private session bus with a fresh, unlocked GNOME
# keyring serving the Secret Service, in a throw-away home folder. No display
# is named: a prompt of the keyring cannot show, and ends dismissed.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime"
unset DISPLAY WAYLAND_DISPLAY
exec dbus-run-session -- sh -c '
  # The daemon reads the login password from standard input; a newline is
  # an empty password (an empty input would leave the keyring locked).
  echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # It takes the name after it has gone to the background; a call before
  # that would start another daemon, with the keyring locked.
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 400 ]; then
      echo "the keyring did not take its name" >&2
      exit 1
    fi
    sleep 0.05
  done
  exec "$@"' keyring "$@"
