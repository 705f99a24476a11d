#!/usr/bin/env bash
# Crash safety of `ferrow-cli go`, as a repeatable check.
#
#   bench/crash.sh [--kills N] [--seed S] [--files N] [--ferrow PATH]
#
# Serves a tree of files (sizes from a few bytes to a few MiB, in nested
# folders, names with blanks) from a vsftpd of its own on a free 127.0.0.1
# port, rate-limited so that transfers are under way when the blow falls.
# Queues the tree's folder once, then N times (default 30): starts
# `ferrow-cli go`, kills it with SIGKILL after a random 0.3 to 4 s (the
# moments come from the seed, default 1), and checks that the list file still
# loads (`ferrow-cli list`). Then lets a last `go` run to its end and compares
# every file with its source. Prints the figures: kills, runs whose list file
# did not load, files, identical files, and what the kills left behind
# (temporary list files, listing files in the download folder). Choose
# --files large enough that the kills land before the tree is complete (the
# figures say how many did).
# Exit status 0 only when every list file loaded and every file is identical.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
ferrow=$root/build/ferrow-cli
kills=30
seed=1
tree_files=60
while [[ $# -gt 0 ]]; do
  case $1 in
    --kills) kills=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --files) tree_files=$2; shift 2 ;;
    --ferrow) ferrow=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
ferrow=$(checked_ferrow "$ferrow")
require_root
require_tools cmp

make_work_dir /tmp
export XDG_CONFIG_HOME=$work/config  # ferrow's default settings, not the user's
RANDOM=$seed

serve=$work/serve
list=$work/queue.ftp
out=$work/out

make_tree() {
  local i dir size
  for ((i = 0; i < tree_files; i++)); do
    dir="$serve/tree/d$((i % 4))/sub $((i % 3))"
    mkdir -p "$dir"
    # Mostly small files, every seventh one of 1 to 4 MiB.
    if ((i % 7 == 0)); then size=$(((1 + i % 4) * 1048576 + i)); else size=$((i * 997 % 60000)); fi
    head -c "$size" /dev/urandom >"$dir/f $i.bin"
  done
  chmod -R a+rX "$serve"
}

# A run of go that the kill may interrupt; --retry-time 0 lets a new pass
# start at once, so a run gets far in the seconds it has.
go_args=(--list "$list" go -o "$out" --retry-time 0 --per-site 4)

list_loads() { "$ferrow" --list "$list" list >/dev/null 2>"$work/list.err"; }

mkdir -p "$serve/tree" "$out"
chmod 755 "$serve"
echo "making a tree of $tree_files files..." >&2
make_tree
start_vsftpd "$serve" anon_max_rate=1000000
"$ferrow" --list "$list" add "ftp://127.0.0.1:$ftp_port/tree/" >/dev/null

broken=0 busy=0 queued=1
for ((k = 1; k <= kills; k++)); do
  [[ $queued == 0 ]] || busy=$((busy + 1))  # this run has work to do
  delay_ms=$((300 + RANDOM % 3700))
  "$ferrow" "${go_args[@]}" >"$work/go.log" 2>&1 &
  pid=$!
  sleep "$(awk -v ms="$delay_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if list_loads; then
    queued=$("$ferrow" --list "$list" list | wc -l)
  else
    broken=$((broken + 1))
    queued="?"
    echo "kill $k: the list file does not load: $(cat "$work/list.err")" >&2
  fi
  printf 'kill %3d after %5d ms: %s items queued\n' "$k" "$delay_ms" "$queued" >&2
done

echo "last run, to the end..." >&2
final_status=0
"$ferrow" "${go_args[@]}" --max-time 900 >"$work/go.log" 2>&1 || final_status=$?

files=0 identical=0
while IFS= read -r -d '' source; do
  files=$((files + 1))
  copy=$out/127.0.0.1_$ftp_port/tree/${source#"$serve/tree/"}
  copy=${copy//sub /sub_}  # blanks in folder names become "_"
  if cmp -s "$source" "$copy"; then identical=$((identical + 1)); else echo "DIFFERS: $copy" >&2; fi
done < <(find "$serve/tree" -type f -print0)
temp_lists=$(find "$work" -maxdepth 1 -name 'queue.ftp.*.tmp' | wc -l)
listing_files=$(find "$out" -maxdepth 1 -type f -name 'ftp*' | wc -l)

echo
echo "seed $seed: $kills kills with SIGKILL, $busy of them while items were left to fetch;" \
  "$broken left a list file that did not load"
echo "last run: exit status $final_status, $("$ferrow" --list "$list" list | wc -l) items left"
echo "files: $identical of $files identical to their source"
echo "left behind: $temp_lists temporary list files, $listing_files listing files in the download folder"
[[ $broken -eq 0 && $final_status -eq 0 && $identical -eq $files ]]
