#!/bin/sh
# Runs a test inside a private D-Bus session with its own, freshly unlocked
# gnome-keyring in a throw-away home directory, so the test never touches a
# real keyring. When no Secret Service can be started the test still runs
# and skips itself with the reason given in QUORIX_SECRET_SERVICE_UNAVAILABLE.
set -u
test_binary="$1"
shift
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  QUORIX_SECRET_SERVICE_UNAVAILABLE="dbus-run-session or gnome-keyring-daemon is not installed (scripts/bootstrap installs them)"
  export QUORIX_SECRET_SERVICE_UNAVAILABLE
  exec "$test_binary" "$@"
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -p "$home/data" "$home/config" "$home/run"
chmod 700 "$home/run"
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
export HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR

dbus-run-session -- sh -c '
  # A fixed password only protects this throw-away keyring.
  if ! printf "quorix-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
    QUORIX_SECRET_SERVICE_UNAVAILABLE="gnome-keyring-daemon could not be started"
    export QUORIX_SECRET_SERVICE_UNAVAILABLE
  fi
  exec "$0" "$@"
' "$test_binary" "$@"
