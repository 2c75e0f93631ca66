#!/bin/sh
# Runs a command on a private X server: starts Xvfb on a free display (Xvfb picks it and reports
# it through -displayfd), gives the command its own HOME and XDG folders so nothing touches the
# user's, and stops the server afterwards. Usage: run_under_xvfb.sh COMMAND [ARGS...]
set -eu

work=$(mktemp -d "${TMPDIR:-/tmp}/talvik-xvfb.XXXXXX")
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=$(head -n 1 "$work/display")
if [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

mkdir -p "$work/home" "$work/config" "$work/cache" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
export DISPLAY=":$display"
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache"
export XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/runtime"
# No accessibility bus or desktop portals on a bare X server.
export NO_AT_BRIDGE=1
export GTK_A11Y=none
export GDK_BACKEND=x11

status=0
"$@" || status=$?
exit "$status"
