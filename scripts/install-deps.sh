#!/usr/bin/env bash
# Installs the Debian packages Ferrow needs to build, test and benchmark.
# Idempotent: installs only what is missing, and uses sudo only when not root.
# Server packages are installed without starting their system-wide services.
set -euo pipefail

BUILD_PACKAGES=(build-essential cmake pkg-config qt6-base-dev libssl-dev libgtest-dev libgmock-dev)
# Widget tests need a font for the offscreen platform; the README's screenshot
# of the window is taken under Xvfb. Drags between the panes need a real X
# server for Qt's drag loop: those tests run on Xvfb with a real pointer moved
# by xdotool, under a small window manager (openbox). The HTTPS tests make their certificates
# with openssl (pyftpdlib speaks TLS through python3-openssl); the IPv6 tests give a name both families
# in a mount namespace of their own (unshare, mount: util-linux and mount). The fuzz targets need
# clang and its libFuzzer and sanitizer runtimes. Screenshots of the window
# tried by hand on Xvfb are taken with xwd (x11-apps). The notification tests
# start a D-Bus session bus of their own (dbus-daemon, from dbus).
TEST_PACKAGES=(vsftpd nginx-light python3-pyftpdlib python3-openssl curl wget openssl util-linux mount fonts-dejavu-core
               xvfb xauth clang libclang-rt-14-dev openbox xdotool x11-apps dbus)
BENCH_PACKAGES=(aria2 lftp)
# The Debian package (scripts/package.sh): cpack reads the dependencies off
# the binaries with dpkg-shlibdeps. Its checks validate the desktop entry and
# the AppStream metadata and render the manual pages.
PACKAGE_PACKAGES=(dpkg-dev file)
PACKAGE_CHECK_PACKAGES=(desktop-file-utils appstream man-db groff-base)

want=("${BUILD_PACKAGES[@]}")
case "${1:-}" in
  --test) want+=("${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" "${PACKAGE_CHECK_PACKAGES[@]}") ;;
  --bench) want+=("${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" "${PACKAGE_CHECK_PACKAGES[@]}" "${BENCH_PACKAGES[@]}") ;;
  --package) want+=("${PACKAGE_PACKAGES[@]}") ;;
esac

missing=()
for pkg in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

SUDO=()
[[ $(id -u) -eq 0 ]] || SUDO=(sudo)

echo "Installing: ${missing[*]}" >&2
# A policy-rc.d that refuses keeps vsftpd and nginx from starting as system services.
policy=/usr/sbin/policy-rc.d
had_policy=0
[[ -e $policy ]] && had_policy=1
if [[ $had_policy -eq 0 ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${SUDO[@]}" tee "$policy" >/dev/null
  "${SUDO[@]}" chmod 755 "$policy"
fi
cleanup() { [[ $had_policy -eq 1 ]] || "${SUDO[@]}" rm -f "$policy"; }
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
