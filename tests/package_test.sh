#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh made: its fields, its
# files, the dependencies read off the binaries, and the programs run from
# an installation into a scratch root.
#   tests/package_test.sh ferrow_VERSION_ARCH.deb
set -euo pipefail
deb=$1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

[[ $(basename "$deb") =~ ^ferrow_[0-9.]+_$(dpkg --print-architecture)\.deb$ ]] || fail "file name $(basename "$deb")"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == ferrow ]] || fail "Package: $(field Package)"
[[ $(basename "$deb") == "ferrow_$(field Version)_$(field Architecture).deb" ]] || fail "Version/Architecture"
depends=$(field Depends)
for library in libqt6widgets6 libqt6network6 libqt6dbus6 libssl3 libc6; do
  [[ $depends == *"$library "* ]] || fail "Depends lacks $library: $depends"
done
[[ -n $(field Description) && -n $(field Maintainer) && $(field Section) == net ]] || fail "control fields"
# Open folder runs xdg-open.
[[ $(field Recommends) == *xdg-utils* ]] || fail "Recommends: $(field Recommends)"

files=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for file in usr/bin/ferrow usr/bin/ferrow-cli usr/share/applications/ferrow.desktop \
    usr/share/mime/packages/ferrow.xml usr/share/icons/hicolor/scalable/apps/ferrow.svg \
    usr/share/icons/hicolor/48x48/apps/ferrow.png usr/share/man/man1/ferrow.1 usr/share/man/man1/ferrow-cli.1 \
    usr/share/bash-completion/completions/ferrow-cli usr/share/metainfo/com.brackwatersystems.Ferrow.metainfo.xml; do
  grep -qx "\./$file" <<<"$files" || fail "the package lacks $file"
done
grep -q -e test -e bench <<<"$(grep '^\./usr/bin/' <<<"$files")" && fail "test programs in the package"

# Installed into a scratch root as dpkg would install it: the programs run
# with the system's libraries and find nothing missing.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root --log=/dev/null --install "$deb" >/dev/null 2>&1 || fail "dpkg --install"
"$root/usr/bin/ferrow-cli" --help | grep -q '^Usage: ferrow-cli' || fail "ferrow-cli --help"
[[ $("$root/usr/bin/ferrow-cli" --version) == "ferrow-cli $(field Version)" ]] || fail "ferrow-cli --version"
[[ $("$root/usr/bin/ferrow" --version) == "ferrow $(field Version)" ]] || fail "ferrow --version"
ldd "$root/usr/bin/ferrow" | grep -q 'not found' && fail "ferrow misses a library"
MANWIDTH=80 man -l "$root/usr/share/man/man1/ferrow-cli.1" >/dev/null 2>&1 || fail "man -l ferrow-cli.1"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.brackwatersystems.Ferrow.metainfo.xml" >/dev/null ||
  fail "AppStream metadata"

[[ $failed == 0 ]] && echo "package: ok"
exit $failed
