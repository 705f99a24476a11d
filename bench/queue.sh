#!/usr/bin/env bash
# What a large queue costs `ferrow-cli`: adding, listing, loading and saving,
# and a run cut short, for queues of 10,000 and 100,000 items.
#
#   bench/queue.sh [--ferrow PATH] [--sizes "10000 100000"]
#
# The URLs are ftp:// URLs over 10 sites, on ports where nothing listens (a run
# gets nowhere, as on a network that is down). Per size it times:
#   add        the URLs into an empty queue through xargs, in invocations of
#              up to 1 MB of arguments (some 25,000 URLs), each loading and saving
#   list       `list`, which loads the queue and prints every URL
#   load+save  `add` of one more URL: loading, adding one, saving
#   go         `go --max-time 1` at the default pace and with --eager: loading,
#              a second of refused connections, stopping, saving
# It checks that list prints every URL and that the runs keep the whole
# queue, and prints the time per item, which stays the same for a cost that
# grows linearly.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
ferrow=$root/build/ferrow-cli
sizes="10000 100000"
while [[ $# -gt 0 ]]; do
  case $1 in
    --ferrow) ferrow=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
ferrow=$(checked_ferrow "$ferrow")
require_tools xargs cmp

make_work_dir /tmp
export XDG_CONFIG_HOME=$work/config
mapfile -t ports < <(free_ports 10)

# Wall seconds of a command run in $work, its output to $work/out.txt; a run
# cut by --max-time (status 1) is no failure.
timed() {
  local start end
  start=$(date +%s%N)
  (cd "$work" && "$@") >"$work/out.txt" 2>&1 || [[ $? -eq 1 ]] || { tail -n 5 "$work/out.txt" >&2; die "failed: $*"; }
  end=$(date +%s%N)
  awk -v n="$((end - start))" 'BEGIN { printf "%.3f", n / 1e9 }'
}

printf '\n%-9s %10s %10s %10s %10s %10s\n' "items" "add s" "list s" "load+save" "go s" "go eager"
for size in $sizes; do
  queue=$work/queue.ftp
  rm -f "$queue"
  awk -v n="$size" -v p="${ports[*]}" 'BEGIN {
    split(p, port, " ")
    for (i = 0; i < n; i++) printf "ftp://127.0.0.1:%d/d%d/f%d.bin\n", port[i % 10 + 1], i % 100, i }' >"$work/urls"

  add=$(timed xargs -s 1000000 -a "$work/urls" -d '\n' "$ferrow" --list "$queue" add)
  list=$(timed "$ferrow" --list "$queue" list)
  cp "$work/out.txt" "$work/listed.txt"
  [[ $(wc -l <"$work/listed.txt") -eq $size ]] || die "list printed $(wc -l <"$work/listed.txt") of $size URLs"
  save=$(timed "$ferrow" --list "$queue" add "ftp://127.0.0.1:${ports[0]}/one/more.bin")
  "$ferrow" --list "$queue" list | grep -v '/one/more.bin$' >"$work/before.txt"
  go=$(timed "$ferrow" --list "$queue" go -o "$work/down" --max-time 1)
  eager=-  # a ferrow-cli from before eager mode, for comparison
  if "$ferrow" go --help | grep -q -- --eager; then
    eager=$(timed "$ferrow" --list "$queue" go -o "$work/down" --max-time 1 --eager)
  fi
  "$ferrow" --list "$queue" list | grep -v '/one/more.bin$' >"$work/after.txt"
  cmp -s "$work/before.txt" "$work/after.txt" || die "the runs changed the queue"
  cmp -s "$work/listed.txt" "$work/after.txt" || die "the queue differs from what was added"

  printf '%-9s %10s %10s %10s %10s %10s\n' "$size" "$add" "$list" "$save" "$go" "$eager"
  awk -v n="$size" -v a="$add" -v l="$list" -v s="$save" 'BEGIN {
    printf "%-9s %10.1f %10.1f %10.1f   (microseconds per item)\n", "", a * 1e6 / n, l * 1e6 / n, s * 1e6 / n }'
done
