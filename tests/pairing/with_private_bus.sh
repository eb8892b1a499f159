#!/bin/sh
# Runs a command inside a private session bus on which nothing is started on
# demand: only what the command starts itself (a stand-in Secret Service, say)
# owns a name there.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exec dbus-run-session --config-file="$here/../support/private_session_bus.conf" -- "$@"
