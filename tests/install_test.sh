#!/usr/bin/env bash
# cmake --install puts both programs, the desktop entry, the MIME type of the
# list files, the icons (several sizes and scalable), the manual pages, bash
# completion and the AppStream metadata under the prefix.
#   tests/install_test.sh BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
missing=0
for file in bin/ferrow bin/ferrow-cli share/applications/ferrow.desktop share/mime/packages/ferrow.xml \
    share/icons/hicolor/scalable/apps/ferrow.svg share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/ferrow.png \
    share/man/man1/ferrow.1 share/man/man1/ferrow-cli.1 share/bash-completion/completions/ferrow-cli \
    share/metainfo/com.brackwatersystems.Ferrow.metainfo.xml; do
  [[ -s $prefix/$file ]] || { echo "missing: $file"; missing=1; }
done
[[ -x $prefix/bin/ferrow && -x $prefix/bin/ferrow-cli ]] || { echo "programs not executable"; missing=1; }
grep -q '^Exec=ferrow %U$' "$prefix/share/applications/ferrow.desktop" || { echo "desktop entry: no Exec"; missing=1; }
grep -q 'glob pattern="\*.ftp"' "$prefix/share/mime/packages/ferrow.xml" || { echo "MIME type: no *.ftp"; missing=1; }
# The command-line program links no widget library.
if ldd "$prefix/bin/ferrow-cli" | grep -q Qt6Widgets; then echo "ferrow-cli links QtWidgets"; missing=1; fi
[[ $missing == 0 ]] && echo "installed: ok"
exit $missing
