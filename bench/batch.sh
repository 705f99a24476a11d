#!/usr/bin/env bash
# Benchmarks of `ferrow-cli go` against the tools users would pick instead.
#
#   bench/batch.sh [--ferrow PATH] [--size-mib N] [--files N] [--connections N]
#                  [--folders N] [--runs N] [--only big|single|tree] [--eager-only]
#
# Starts nginx and vsftpd of its own on free 127.0.0.1 ports, serving a
# temporary folder, and then measures, each in one run:
#   - big: one big file (1 GiB by default) over HTTP and over FTP: ferrow,
#     curl, wget (FTP in active mode for all three: curl -P -,
#     wget --no-passive-ftp);
#   - single: one 8 MiB file over HTTP and over FTP, --runs times each (5 by
#     default, interleaved): ferrow-cli get, go and go --eager, medians;
#   - tree: a tree of small files (500 by default, spread over --folders
#     folders, 10 by default) from the FTP server, over
#     one connection (wget -r, lftp mirror, go --eager --per-site 1) and over
#     --connections N (lftp mirror --parallel=N, go --eager with N), --runs
#     times each, interleaved, medians, the ratios to lftp's at equal
#     connections; and once each, go at
#     the default pace (MaxThreads 5, MaxThreadsPerSite 2, RetryTime 30) and
#     with MaxThreadsPerSite 10 (left out with --eager-only: the default pace
#     probes every file, which vsftpd answers slower and slower).
# For each it prints the wall time, the throughput, the CPU seconds of the
# client (user + system, children included) and the ratio of the wall time to
# curl's (big file), get's (single file) or lftp's (tree). Every file is
# checked against the source. The temporary folder is deleted at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
ferrow=$root/build/ferrow-cli
size_mib=1024
tree_files=500
tree_folders=10
connections=4
runs=5
only=""
eager_only=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --ferrow) ferrow=$2; shift 2 ;;
    --size-mib) size_mib=$2; shift 2 ;;
    --files) tree_files=$2; shift 2 ;;
    --folders) tree_folders=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --eager-only) eager_only=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
ferrow=$(checked_ferrow "$ferrow")
require_root
require_tools curl wget lftp cmp diff ss

make_work_dir /tmp

# --- the served folder -------------------------------------------------------

serve=$work/serve          # owned by root, not writable: vsftpd insists
mkdir -p "$serve/tree"
chmod 755 "$serve" "$serve/tree"

make_file() {  # name, MiB
  echo "making a $2 MiB file..." >&2
  head -c "$(($2 * 1024 * 1024))" /dev/urandom >"$serve/$1"
  chmod 644 "$serve/$1"
}

make_tree() {
  echo "making a tree of $tree_files files..." >&2
  local i dir
  for ((i = 0; i < tree_files; i++)); do
    dir=$serve/tree/d$((i % tree_folders))
    mkdir -p "$dir"
    head -c "$((1024 + (i * 37) % 8192))" /dev/urandom >"$dir/f$i.dat"
  done
  chmod -R a+rX "$serve/tree"
}

# --- measuring -----------------------------------------------------------------

# ferrow-cli go on a list file of its own holding one URL.
ferrow_fetch() {
  local url=$1; shift
  local list=$work/queue.ftp
  rm -f "$list"
  "$ferrow" --list "$list" add "$url" >/dev/null
  "$ferrow" --list "$list" go -o . "$@"
}

same_tree() {
  local got=$1
  local count
  count=$(find "$got" -type f -name 'f*.dat' | wc -l)
  [[ $count -eq $tree_files ]] || die "MISMATCH: $got has $count of $tree_files files"
  diff -r "$serve/tree" "$got" >/dev/null || die "MISMATCH: $got differs"
}

bench_big() {
  make_file big.bin "$size_mib"
  local mib=$size_mib
  local out=$work/out http=http://127.0.0.1:$http_port/big.bin ftp=ftp://127.0.0.1:$ftp_port/big.bin
  local ref

  report_header "${size_mib} MiB over HTTP"
  time_client "$out" curl -s -o big.bin "$http"; same_file "$serve/big.bin" "$out/big.bin"
  ref=$client_wall; report_line "curl" "$mib" MiB/s "$ref"
  time_client "$out" wget -q -O big.bin "$http"; same_file "$serve/big.bin" "$out/big.bin"
  report_line "wget" "$mib" MiB/s "$ref"
  time_client "$out" bash -c 'ferrow_fetch "$@"' ferrow_fetch "$http"; same_file "$serve/big.bin" "$out/$(site_folder "$http")/big.bin"
  report_line "ferrow-cli go" "$mib" MiB/s "$ref"

  report_header "${size_mib} MiB over FTP (active)"
  time_client "$out" curl -s -P - -o big.bin "$ftp"; same_file "$serve/big.bin" "$out/big.bin"
  ref=$client_wall; report_line "curl -P -" "$mib" MiB/s "$ref"
  time_client "$out" wget -q --no-passive-ftp -O big.bin "$ftp"; same_file "$serve/big.bin" "$out/big.bin"
  report_line "wget --no-passive-ftp" "$mib" MiB/s "$ref"
  time_client "$out" bash -c 'ferrow_fetch "$@"' ferrow_fetch "$ftp"; same_file "$serve/big.bin" "$out/$(site_folder "$ftp")/big.bin"
  report_line "ferrow-cli go" "$mib" MiB/s "$ref"
  rm -f "$serve/big.bin"
}

# What a batch adds to a transfer: one 8 MiB file fetched by get (no
# scheduler), go and go --eager, the runs of the three interleaved.
bench_single() {
  make_file single.bin 8
  local out=$work/out scheme url client i
  for scheme in http ftp; do
    if [[ $scheme == http ]]; then url=http://127.0.0.1:$http_port/single.bin; else url=ftp://127.0.0.1:$ftp_port/single.bin; fi
    local -A walls=() cpus=()
    for ((i = 0; i < runs; i++)); do
      time_client "$out" "$ferrow" get "$url" -o .; same_file "$serve/single.bin" "$out/$(site_folder "$url")/single.bin"
      walls[get]+="$client_wall "; cpus[get]+="$client_cpu "
      time_client "$out" bash -c 'ferrow_fetch "$@"' ferrow_fetch "$url"; same_file "$serve/single.bin" "$out/$(site_folder "$url")/single.bin"
      walls[go]+="$client_wall "; cpus[go]+="$client_cpu "
      time_client "$out" bash -c 'ferrow_fetch "$@"' ferrow_fetch "$url" --eager; same_file "$serve/single.bin" "$out/$(site_folder "$url")/single.bin"
      walls[eager]+="$client_wall "; cpus[eager]+="$client_cpu "
    done
    printf '\n%-34s %12s %9s %14s\n' "8 MiB over ${scheme^^}, median of $runs" "wall s" "CPU s" "wall - get's"
    local get_wall
    get_wall=$(median_of "${walls[get]}")
    for client in get go eager; do
      local wall cpu name
      wall=$(median_of "${walls[$client]}")
      cpu=$(median_of "${cpus[$client]}")
      case $client in get) name="ferrow-cli get" ;; go) name="ferrow-cli go" ;; eager) name="ferrow-cli go --eager" ;; esac
      awk -v n="$name" -v w="$wall" -v c="$cpu" -v g="$get_wall" 'BEGIN { printf "%-34s %12.3f %9.2f %+13.3f\n", n, w, c, w - g }'
    done
  done
  rm -f "$serve/single.bin"
}

# One run of a tree client, its wall and CPU times added to walls[KEY] and
# cpus[KEY] once the tree it fetched into $out/FOLDER is checked. It first
# waits for the connections of the runs before it to leave TIME_WAIT: in
# active mode the server binds port 20 for every data connection, and the
# kernel walks every connection of port 20 still in TIME_WAIT on each such
# bind, so a client run after a few thousand of them spends most of its time
# waiting on the server, whichever client it is.
tree_run() {  # key, folder, command...
  local key=$1 got=$2
  shift 2
  settle_time_wait
  time_client "$out" "$@"
  same_tree "$out/$got"
  walls[$key]+="$client_wall "
  cpus[$key]+="$client_cpu "
}

# The line of a client whose runs tree_run recorded: median wall and CPU
# times, the ratio to the median of REF_KEY's runs.
tree_line() {  # name, key, ref key
  client_wall=$(median_of "${walls[$2]}")
  client_cpu=$(median_of "${cpus[$2]}")
  report_line "$1" "$tree_files" files/s "$(median_of "${walls[$3]}")"
}

# The clients that fetch at the same number of connections run in turn,
# --runs times; each line gives medians and the ratio to lftp's at equal
# connections.
bench_tree() {
  make_tree
  local out=$work/out ftp=ftp://127.0.0.1:$ftp_port n=$connections i site
  local -A walls=() cpus=()
  site=$(site_folder "$ftp")
  for ((i = 0; i < runs; i++)); do
    tree_run lftp1 tree lftp -e "set ftp:passive-mode off; mirror /tree tree; quit" "$ftp"
    tree_run wget tree wget -q -r -nH --no-passive-ftp "$ftp/tree/"
    tree_run eager1 "$site/tree" bash -c 'ferrow_fetch "$@"' ferrow_fetch "$ftp/tree/" --eager --threads 1 --per-site 1
    tree_run lftpn tree lftp -e "set ftp:passive-mode off; mirror --parallel=$n /tree tree; quit" "$ftp"
    tree_run eagern "$site/tree" bash -c 'ferrow_fetch "$@"' ferrow_fetch "$ftp/tree/" --eager --threads "$n" --per-site "$n"
  done
  report_header "$tree_files small files over FTP, median of $runs"
  tree_line "lftp mirror" lftp1 lftp1
  tree_line "wget -r --no-passive-ftp" wget lftp1
  tree_line "ferrow-cli go --eager, 1 conn." eager1 lftp1
  tree_line "lftp mirror --parallel=$n" lftpn lftpn
  tree_line "ferrow-cli go --eager, $n conn." eagern lftpn
  [[ $eager_only -eq 0 ]] || return 0
  # Once each: the default pace takes seconds a file.
  tree_run defaults "$site/tree" bash -c 'ferrow_fetch "$@"' ferrow_fetch "$ftp/tree/"
  tree_line "ferrow-cli go (defaults)" defaults lftp1
  tree_run persite10 "$site/tree" bash -c 'ferrow_fetch "$@"' ferrow_fetch "$ftp/tree/" --per-site 10
  tree_line "ferrow-cli go --per-site 10" persite10 lftp1
}

# ferrow reads its settings from here: the defaults, untouched by the user's.
export XDG_CONFIG_HOME=$work/config
export -f ferrow_fetch
export ferrow work
start_nginx "$serve"
start_vsftpd "$serve"
[[ -n $only && $only != big ]] || bench_big
[[ -n $only && $only != single ]] || bench_single
[[ -n $only && $only != tree ]] || bench_tree
