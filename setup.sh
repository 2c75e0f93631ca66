#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, then builds everything.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest
  nlohmann-json3-dev libasio-dev libssl-dev
  libsecret-1-dev libglib2.0-dev gnome-keyring dbus dbus-bin dbus-x11
  libssh-dev libargon2-dev openssh-client openssh-server putty-tools
  libcurl4-openssl-dev libsodium-dev minisign openssl python3
  chromium fonts-noto-cjk fonts-symbola xdotool
  libwebkit2gtk-4.1-dev libgtk-3-dev libbrotli-dev brotli webkit2gtk-driver xvfb xauth imagemagick x11-utils xterm
  freerdp2-dev libwinpr2-dev freerdp2-shadow-x11 freerdp2-x11 winpr-utils libx11-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The web interface's exact dependency tree, from its lock file.
(cd ui && npm ci --no-audit --no-fund)

./build.sh
