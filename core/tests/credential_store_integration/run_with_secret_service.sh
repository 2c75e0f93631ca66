#!/bin/sh
# Runs a test executable inside a D-Bus session of its own with a fresh gnome-keyring, in a
# temporary HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR that are removed afterwards.
#
#   run_with_secret_service.sh unlocked|no-login-keyring <executable> [arguments...]
#
# unlocked:          a new login keyring, unlocked with a throw-away password, is the default
#                    collection.
# no-login-keyring:  gnome-keyring runs without any login keyring, so there is no default
#                    collection.
set -eu

mode=$1
shift

root=$(mktemp -d "${TMPDIR:-/tmp}/talvik-keyring-XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/run"
chmod 700 "$root/run"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/run"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DISPLAY WAYLAND_DISPLAY

case $mode in
    unlocked) start='echo talvik-test-password | gnome-keyring-daemon --unlock --components=secrets' ;;
    no-login-keyring) start='gnome-keyring-daemon --start --components=secrets </dev/null' ;;
    *) echo "unknown mode: $mode" >&2; exit 2 ;;
esac

# Inside the session: start the keyring and wait until it owns its bus name (the daemon forks
# and registers a little later), run the tests, then stop the keyring by its process id and wait
# for it, so that nothing is left writing into the folder we are about to remove.
inner='
'"$start"' >/dev/null || exit 1
keyring=
tries=0
while [ -z "$keyring" ] && [ "$tries" -lt 100 ]; do
    keyring=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets \
        2>/dev/null | sed -n "s/.*uint32 \\([0-9]*\\).*/\\1/p")
    [ -n "$keyring" ] || sleep 0.1
    tries=$((tries + 1))
done
if [ -z "$keyring" ]; then
    echo "gnome-keyring did not appear on the session bus" >&2
    exit 1
fi
status=0
"$@" || status=$?
kill "$keyring" 2>/dev/null || true
tries=0
while kill -0 "$keyring" 2>/dev/null && [ "$tries" -lt 50 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
exit "$status"
'

status=0
dbus-run-session -- sh -c "$inner" sh "$@" || status=$?
exit "$status"
