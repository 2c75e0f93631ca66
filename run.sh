#!/usr/bin/env bash
# Starts Talvik (building it first if needed).
set -euo pipefail
cd "$(dirname "$0")"
app=build/release/app/src/main/talvik
[[ -x $app ]] || ./build.sh
exec "$app" "$@"
