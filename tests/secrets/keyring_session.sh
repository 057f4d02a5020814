#!/bin/sh
# Runs a command in a private D-Bus session of its own, in a throwaway HOME, with the keyring as
# the test asks for:
#   unlocked  gnome-keyring running with its login collection made and unlocked
#   bare      a session bus on which the keyring can be started, nothing unlocked
#   unknown   a session bus that knows no Secret Service
#   nobus     no session bus at all
# The command sees QEL_KEYRING_SESSION set to the mode. Exits 77 (skipped) when this computer
# cannot run the session, saying why.
# Usage: keyring_session.sh MODE COMMAND [ARG...]
mode=$1
shift
skip() { echo "keyring session skipped: $*" >&2; exit 77; }

if [ -z "$QEL_KEYRING_INSIDE" ]; then
  command -v dbus-run-session >/dev/null || skip "dbus-run-session is not installed"
  [ "$mode" = nobus ] || [ "$mode" = unknown ] || command -v gnome-keyring-daemon >/dev/null ||
    skip "gnome-keyring-daemon is not installed"
  home=$(mktemp -d "${TMPDIR:-/tmp}/qel-keyring.XXXXXX") || exit 1
  trap 'rm -rf "$home"' EXIT
  mkdir -p "$home/.config" "$home/.local/share" "$home/run"
  chmod 700 "$home" "$home/run"
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_RUNTIME_DIR="$home/run" QEL_KEYRING_INSIDE=1 QEL_KEYRING_SESSION="$mode"
  unset DISPLAY WAYLAND_DISPLAY QELDOCPROP_CREDENTIALS CREDENTIALS_DIRECTORY
  case "$mode" in
  nobus)
    unset DBUS_SESSION_BUS_ADDRESS
    "$@"
    exit $? ;;
  unknown)
    # A session bus without service folders: nothing can be started on it.
    cat >"$home/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$home/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-run-session --config-file="$home/bus.conf" -- "$0" "$mode" "$@" 2>"$home/bus.log"
    code=$?
    [ $code -eq 0 ] || cat "$home/bus.log" >&2
    exit $code ;;
  *)
    dbus-run-session -- "$0" "$mode" "$@" 2>"$home/bus.log"
    code=$?
    [ $code -eq 0 ] || grep -v "fd limit" "$home/bus.log" >&2
    exit $code ;;
  esac
fi

# Inside the session.
if [ "$mode" = unlocked ]; then
  # The daemon makes the login collection with this password and leaves it unlocked.
  out=$(printf 'keyring-test-password' | gnome-keyring-daemon --unlock --components=secrets) ||
    skip "gnome-keyring-daemon cannot run here"
  eval "$out"
  export GNOME_KEYRING_CONTROL
fi
"$@"
