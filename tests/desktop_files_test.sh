#!/usr/bin/env bash
# What the desktop and a distribution read besides the programs: the desktop
# entry and the AppStream metadata pass their validators, both manual pages
# render without a warning and ferrow-cli(1) names every command and option
# the program's help has, and bash completes ferrow-cli's commands, options
# and setting names.
#   tests/desktop_files_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
cli=$build/ferrow-cli
failed=0
fail() { echo "FAIL: $*"; failed=1; }

desktop-file-validate "$src/res/ferrow.desktop" || fail "desktop entry"
for scheme in ftp ftps ftpes; do
  grep -q "^MimeType=.*x-scheme-handler/$scheme;" "$src/res/ferrow.desktop" || fail "desktop entry: not a handler of $scheme:// links"
done
appstreamcli validate --no-net "$build/com.brackwatersystems.Ferrow.metainfo.xml" || fail "AppStream metadata"

for page in ferrow ferrow-cli; do
  warnings=$(groff -man -Tutf8 -ww -z "$build/man/$page.1" 2>&1) || true
  [[ -z $warnings ]] || fail "$page.1: $warnings"
  text=$(MANWIDTH=80 man -l "$build/man/$page.1" 2>/dev/null | col -b) || fail "$page.1 does not render"
  [[ $text == *"EXIT STATUS"* && $text == *"FILES"* && $text == *"EXAMPLES"* ]] || fail "$page.1 lacks a section"
done

# Every command and each of its options, as the help names them.
man_text=$(MANWIDTH=200 man -l "$build/man/ferrow-cli.1" 2>/dev/null | col -b)
commands=$("$cli" --help | awk '/^Commands:$/ { f = 1; next } f && /^$/ { exit } f { print $1 }')
[[ -n $commands ]] || fail "no commands in the help"
for command in $commands; do
  grep -qE "^   $command\$" <<<"$man_text" || fail "ferrow-cli.1 lacks the command $command"
  for option in $("$cli" "$command" --help | awk 'f; /^Options:$/ { f = 1 }' | grep -oE -- '--[a-z-]+' | sort -u); do
    grep -qF -- "$option" <<<"$man_text" || fail "ferrow-cli.1 lacks $command $option"
  done
done

# Completion, as bash asks for it.
completions() {
  PATH=$build:$PATH bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _ferrow_cli; echo "${COMPREPLY[*]}"' \
    _ "$src/res/completion/ferrow-cli" "$@"
}
check_completion() {
  local expected=$1; shift
  local got; got=$(completions "$@")
  [[ $got == "$expected" ]] || fail "completing '$*': '$got', expected '$expected'"
}
check_completion "remove retry" ferrow-cli re
check_completion "--sites --site" ferrow-cli -l q.ftp list --sit
check_completion "--speed-limit --speed-time" ferrow-cli go --spe
check_completion "MaxThreads MaxThreadsPerSite MaxTries MaxQueueItems" ferrow-cli config Max
check_completion "--version" ferrow-cli --vers
check_completion "--limit-rate" ferrow-cli get --lim
check_completion "LowSpeedLimit LowSpeedTime LimitRate" ferrow-cli config L
check_completion "100K 1M 10M" ferrow-cli go --limit-rate 1
check_completion "500K" ferrow-cli config LimitRate 5

[[ $failed == 0 ]] && echo "desktop files: ok"
exit $failed
