#!/usr/bin/env bash
# A batch of many small files run from the window against the same batch in
# `ferrow-cli go --eager`: what the window's tree, logs and saves add.
#
#   bench/window_batch.sh [--ferrow-dir DIR] [--files N] [--folders N] [--threads N] [--runs N]
#                         [--perf FILE]
#
# vsftpd serves N files (default 5,000) of 1 to 8 KiB in --folders folders
# (default 1) on 127.0.0.1. Both clients get the same list file of their URLs
# and the same settings (eager, --threads transfers at once, default 4, all on
# the one site). `ferrow-cli go --eager` is timed from its start to its exit.
# The window (`ferrow`, on an Xvfb display of its own) is started on the list
# file and Download > Go is chosen from the keyboard (xdotool) as soon as the
# window shows; it is timed from its start until every file is fetched and
# the list file is that of an empty queue (as the
# command line's run left it), and is then closed. Every fetched file is
# compared with its source; the ratio is the window's wall time over the
# command line's, per run and as the median of --runs (default 1). The
# window's line also says how much of its time went by before Go was chosen
# (start-up, the queue shown, the keys typed), and the median line also gives
# the ratio of the batch alone: the window's time from Go over the command
# line's whole time. Before each client the script waits for the connections
# of the one before to leave TIME_WAIT (see settle_time_wait), or the second
# client would be slowed by the first's. With --perf, `perf record` samples (with DWARF call graphs) the
# window's last run into FILE, to see what it spends its time on.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build
files=5000
folders=1
threads=4
runs=1
perf_file=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --ferrow-dir) bin=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --folders) folders=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --perf) perf_file=$(realpath -m "$2"); shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
cli=$(checked_ferrow "$bin/ferrow-cli")
window=$(checked_ferrow "$bin/ferrow")
require_root
require_tools Xvfb xdotool cmp xargs ss
[[ -z $perf_file ]] || require_tools perf

make_work_dir /tmp
serve=$work/serve
mkdir -p "$serve"
chmod 755 "$serve"

echo "making $files files in $folders folders..." >&2
for ((i = 0; i < files; i++)); do
  dir=d$((i % folders))
  mkdir -p "$serve/$dir"
  head -c "$((1024 + (i * 53) % 7168))" /dev/urandom >"$serve/$dir/f$i.bin"
  echo "$dir/f$i.bin" >>"$work/paths"
done
chmod -R a+rX "$serve"
start_vsftpd "$serve"
sed "s#^#ftp://127.0.0.1:$ftp_port/#" "$work/paths" >"$work/urls"

export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/Brackwater Systems"
settings() {  # download folder
  cat >"$XDG_CONFIG_HOME/Brackwater Systems/Ferrow.conf" <<EOF
[Options]
Eager=1
MaxThreads=$threads
MaxThreadsPerSite=$threads
[Paths]
DownloadPath=$1
EOF
}
settings "$work/out"
xargs -s 1000000 -a "$work/urls" -d '\n' "$cli" --list "$work/batch.ftp" add >/dev/null

check_out() {  # output folder
  local path
  while read -r path; do same_file "$serve/$path" "$1/$(site_folder "ftp://127.0.0.1:$ftp_port")/$path"; done <"$work/paths"
}


# The window's display, for all runs. -noreset: an X server resets when its
# last client leaves, and refuses connections meanwhile; here that is every
# window closed, and the next window's start could fail.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
server_pids+=("$xvfb_pid")
read -r -t 10 display_number <&"$display_fd" || die "Xvfb did not start"
export DISPLAY=:$display_number

# User and system seconds of a running process, to the clock tick.
cpu_seconds() {  # pid
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%.2f", ($12 + $13) / hz }' "/proc/$1/stat"
}

# Runs the window on a copy of the list file until it is empty; sets
# client_wall, client_cpu, main_cpu (the window's own thread's share) and
# xvfb_cpu (what the display server spent meanwhile).
time_window() {  # output folder
  local out=$1 start shown go end pid wid perf_pid=""
  fresh_folder "$out"
  settings "$out"
  cp "$work/batch.ftp" "$work/run.ftp"
  xvfb_before=$(cpu_seconds "$xvfb_pid")
  start=$(date +%s%N)
  (cd "$work" && exec "$window" "$work/run.ftp") >"$work/window.log" 2>&1 &
  pid=$!
  # Polled every 10 ms: xdotool's own --sync looks twice a second.
  until wid=$(xdotool search --onlyvisible --name 'Ferrow' 2>/dev/null | head -n 1) && [[ -n $wid ]]; do
    kill -0 "$pid" 2>/dev/null || { cat "$work/window.log" >&2; die "the window ended before it showed"; }
    sleep 0.01
  done
  shown=$(date +%s%N)
  xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
  xdotool key --window "$wid" alt+d
  # G once the Download menu is up: one more window of the program's.
  local tries=0
  until (($(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l) > 1)); do
    ((++tries < 1000)) || die "the Download menu did not open"
    sleep 0.01
  done
  xdotool key --window "$wid" g
  go=$(date +%s%N)
  if [[ -n $perf_file ]]; then
    perf record -q -F 250 --call-graph dwarf,16384 -o "$perf_file" -p "$pid" >/dev/null 2>&1 &
    perf_pid=$!
  fi
  until cmp -s "$work/run.ftp" "$work/empty.ftp"; do
    kill -0 "$pid" 2>/dev/null || { cat "$work/window.log" >&2; die "the window ended early"; }
    sleep 0.05
  done
  end=$(date +%s%N)
  if [[ -n $perf_pid ]]; then kill -INT "$perf_pid"; wait "$perf_pid" || true; fi
  before_go=$(awk -v n="$((go - start))" 'BEGIN { printf "%.2f", n / 1e9 }')
  to_shown=$(awk -v n="$((shown - start))" 'BEGIN { printf "%.2f", n / 1e9 }')
  client_wall=$(awk -v n="$((end - start))" 'BEGIN { printf "%.3f", n / 1e9 }')
  client_cpu=$(cpu_seconds "$pid")
  main_cpu=$(cpu_seconds "$pid/task/$pid")
  xvfb_cpu=$(awk -v a="$xvfb_before" -v b="$(cpu_seconds "$xvfb_pid")" 'BEGIN { printf "%.2f", b - a }')
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

cli_walls=()
window_walls=()
batch_walls=()
report_header "$files files in $folders folders, $threads at once"
for ((r = 1; r <= runs; r++)); do
  settings "$work/out"
  cp "$work/batch.ftp" "$work/run.ftp"
  settle_time_wait
  time_client "$work/out" "$cli" --list "$work/run.ftp" go --eager -o "$work/out"
  check_out "$work/out"
  [[ -z $("$cli" --list "$work/run.ftp" list) ]] || die "go left URLs in the list file"
  # The list file of an empty queue, which the window's run ends with.
  cp "$work/run.ftp" "$work/empty.ftp"
  cli_walls+=("$client_wall")
  report_line "ferrow-cli go --eager (run $r)" "$files" files/s "$client_wall"
  ref=$client_wall

  settle_time_wait
  time_window "$work/out"
  check_out "$work/out"
  window_walls+=("$client_wall")
  batch_walls+=("$(awk -v w="$client_wall" -v b="$before_go" 'BEGIN { print w - b }')")
  report_line "ferrow window (run $r)" "$files" files/s "$ref"
  echo "  of which before Go: $before_go s (the window shown after $to_shown s); CPU of the window's own thread: $main_cpu s, of the display server meanwhile: $xvfb_cpu s"
done
cli_median=$(printf '%s\n' "${cli_walls[@]}" | median)
window_median=$(printf '%s\n' "${window_walls[@]}" | median)
batch_median=$(printf '%s\n' "${batch_walls[@]}" | median)
awk -v w="$window_median" -v b="$batch_median" -v c="$cli_median" 'BEGIN {
  printf "\nmedian wall: window %.2f s, go --eager %.2f s, window/go %.2fx\n", w, c, w / c
  printf "the batch alone: window from Go %.2f s, window/go %.2fx\n", b, b / c }'
