#!/usr/bin/env bash
# Benchmarks of `ferrow-cli go` against the tools users would pick instead.
#
#   bench/batch.sh [--ferrow PATH] [--size-mib N] [--files N] [--only big|tree]
#
# Starts nginx and vsftpd of its own on free 127.0.0.1 ports, serving a
# temporary folder, and then measures, each in one run:
#   - one big file (1 GiB by default) over HTTP and over FTP: ferrow, curl, wget
#     (FTP in active mode for all three: curl -P -, wget --no-passive-ftp);
#   - a tree of small files (500 by default) from the FTP server: ferrow with
#     the default settings and with MaxThreadsPerSite 10, lftp mirror, wget -r.
# For each it prints the wall time, the throughput, the CPU seconds of the
# client (user + system, children included) and the ratio of the wall time to
# curl's (big file) or lftp's (tree). Every file is checked against the source.
# The temporary folder, and the big file in it, is deleted at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
ferrow=$root/build/ferrow-cli
size_mib=1024
tree_files=500
only=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --ferrow) ferrow=$2; shift 2 ;;
    --size-mib) size_mib=$2; shift 2 ;;
    --files) tree_files=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
ferrow=$(checked_ferrow "$ferrow")
require_root
require_tools curl wget lftp cmp diff

make_work_dir /tmp

# --- the served folder -------------------------------------------------------

serve=$work/serve          # owned by root, not writable: vsftpd insists
mkdir -p "$serve/tree"
chmod 755 "$serve" "$serve/tree"

make_big_file() {
  echo "making a ${size_mib} MiB file..." >&2
  head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$serve/big.bin"
  chmod 644 "$serve/big.bin"
}

make_tree() {
  echo "making a tree of $tree_files files..." >&2
  local i dir
  for ((i = 0; i < tree_files; i++)); do
    dir=$serve/tree/d$((i % 10))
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

report_header() {
  printf '\n%-30s %9s %16s %9s %12s\n' "$1" "wall s" "throughput" "CPU s" "wall ratio"
}
# One line for the client run just timed (time_client): throughput is
# amount / wall time in unit, the ratio is to the reference wall time.
report_line() {  # name, amount, unit, reference wall
  local name=$1 amount=$2 unit=$3 ref=$4
  awk -v n="$name" -v w="$client_wall" -v c="$client_cpu" -v a="$amount" -v u="$unit" -v r="$ref" 'BEGIN {
    tp = (w > 0) ? a / w : 0
    printf "%-30s %9.2f %10.1f %-5s %9.2f %11.2fx\n", n, w, tp, u, c, (r > 0) ? w / r : 0 }'
}

same_file() { cmp -s "$1" "$2" || { echo "MISMATCH: $2" >&2; exit 1; }; }

same_tree() {
  local got=$1
  local count
  count=$(find "$got" -type f -name 'f*.dat' | wc -l)
  [[ $count -eq $tree_files ]] || { echo "MISMATCH: $got has $count of $tree_files files" >&2; exit 1; }
  diff -r "$serve/tree" "$got" >/dev/null || { echo "MISMATCH: $got differs" >&2; exit 1; }
}

bench_big() {
  make_big_file
  local mib=$size_mib
  local out=$work/out http=http://127.0.0.1:$http_port/big.bin ftp=ftp://127.0.0.1:$ftp_port/big.bin
  local ref

  report_header "${size_mib} MiB over HTTP"
  time_client "$out" curl -s -o big.bin "$http"; same_file "$serve/big.bin" "$out/big.bin"
  ref=$client_wall; report_line "curl" "$mib" MiB/s "$ref"
  time_client "$out" wget -q -O big.bin "$http"; same_file "$serve/big.bin" "$out/big.bin"
  report_line "wget" "$mib" MiB/s "$ref"
  time_client "$out" bash -c 'ferrow_fetch "$@"' ferrow_fetch "$http"; same_file "$serve/big.bin" "$out/127.0.0.1/big.bin"
  report_line "ferrow-cli go" "$mib" MiB/s "$ref"

  report_header "${size_mib} MiB over FTP (active)"
  time_client "$out" curl -s -P - -o big.bin "$ftp"; same_file "$serve/big.bin" "$out/big.bin"
  ref=$client_wall; report_line "curl -P -" "$mib" MiB/s "$ref"
  time_client "$out" wget -q --no-passive-ftp -O big.bin "$ftp"; same_file "$serve/big.bin" "$out/big.bin"
  report_line "wget --no-passive-ftp" "$mib" MiB/s "$ref"
  time_client "$out" bash -c 'ferrow_fetch "$@"' ferrow_fetch "$ftp"; same_file "$serve/big.bin" "$out/127.0.0.1/big.bin"
  report_line "ferrow-cli go" "$mib" MiB/s "$ref"
  rm -f "$serve/big.bin"
}

bench_tree() {
  make_tree
  local out=$work/out ftp=ftp://127.0.0.1:$ftp_port ref

  report_header "$tree_files small files over FTP"
  time_client "$out" lftp -e "set ftp:passive-mode off; mirror /tree tree; quit" "$ftp"
  same_tree "$out/tree"; ref=$client_wall; report_line "lftp mirror" "$tree_files" files/s "$ref"
  time_client "$out" wget -q -r -nH --no-passive-ftp "$ftp/tree/"
  same_tree "$out/tree"; report_line "wget -r --no-passive-ftp" "$tree_files" files/s "$ref"
  time_client "$out" bash -c 'ferrow_fetch "$@"' ferrow_fetch "$ftp/tree/"
  same_tree "$out/127.0.0.1/tree"; report_line "ferrow-cli go (defaults)" "$tree_files" files/s "$ref"
  time_client "$out" bash -c 'ferrow_fetch "$@"' ferrow_fetch "$ftp/tree/" --per-site 10
  same_tree "$out/127.0.0.1/tree"; report_line "ferrow-cli go --per-site 10" "$tree_files" files/s "$ref"
}

# ferrow reads its settings from here: the defaults, untouched by the user's.
export XDG_CONFIG_HOME=$work/config
export -f ferrow_fetch
export ferrow work
start_nginx "$serve"
start_vsftpd "$serve"
[[ $only == tree ]] || bench_big
[[ $only == big ]] || bench_tree
