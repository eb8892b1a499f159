#!/bin/sh
# Runs a command inside a private session bus with a fresh, unlocked GNOME
# keyring serving the Secret Service, in a throw-away home folder.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime"
exec dbus-run-session -- sh -c '
  # The daemon reads the login password from standard input; a newline is
  # an empty password (an empty input would leave the keyring locked).
  echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' keyring "$@"
