#!/usr/bin/env bash
# One large file from servers that limit each connection's speed, as many
# mirrors do: `ferrow-cli get --segments 4` against `aria2c -x4 -s4` and
# against one connection (`ferrow-cli get`), over HTTP (nginx with
# limit_rate) and FTP (vsftpd with anon_max_rate, a limit per session).
#
#   bench/segments.sh [--ferrow PATH] [--size-mib N] [--rate-kib N] [--runs N]
#                     [--no-rate-limit]
#
# The file has --size-mib MiB of random bytes (default 64); each connection
# gets at most --rate-kib KiB a second (default 4096). aria2c splits into
# parts of at least 1 MiB (-k1M), as Ferrow does, and fetches FTP in passive
# mode, as ferrow-cli does here (--passive). Each line is the median of --runs
# runs (default 3); every fetched file is compared with its source. The ratio
# is the wall time over aria2c's: below 1 is faster than aria2c.
# Then, unless --no-rate-limit, bench/rate_limit.sh measures how closely the
# program-wide rate limit (--limit-rate) holds, against curl's and wget's.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
ferrow=$root/build/ferrow-cli
size_mib=64
rate_kib=4096
runs=3
rate_limit=1
while [[ $# -gt 0 ]]; do
  case $1 in
    --ferrow) ferrow=$2; shift 2 ;;
    --size-mib) size_mib=$2; shift 2 ;;
    --rate-kib) rate_kib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --no-rate-limit) rate_limit=0; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
ferrow=$(checked_ferrow "$ferrow")
require_root
require_tools aria2c cmp

make_work_dir /tmp
serve=$work/serve
mkdir -p "$serve"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$serve/big.bin"
chmod -R a+rX "$serve"

nginx_server_lines="limit_rate ${rate_kib}k;"
start_nginx "$serve"
start_vsftpd "$serve" "anon_max_rate=$((rate_kib * 1024))"
export XDG_CONFIG_HOME=$work/config  # the user's settings stay out of it

# The median wall time of --runs runs of a client (CPU of the last run), each
# checked against the source; `local` is where the client puts the file.
measure() {  # local path relative to the run folder, command...
  local local=$1 walls=()
  shift
  for ((run = 0; run < runs; run++)); do
    time_client "$work/run" "$@"
    same_file "$serve/big.bin" "$work/run/$local"
    walls+=("$client_wall")
  done
  client_wall=$(printf '%s\n' "${walls[@]}" | median)
}

for scheme in http ftp; do
  if [[ $scheme == http ]]; then
    url=http://127.0.0.1:$http_port/big.bin
    passive=()
  else
    url=ftp://127.0.0.1:$ftp_port/big.bin
    passive=(--passive)
  fi
  site=$(site_folder "$url")
  measure big.bin aria2c -q -x4 -s4 -k1M --file-allocation=none --ftp-pasv=true -o big.bin "$url"
  aria=$client_wall
  report_header "$scheme, $size_mib MiB, ${rate_kib} KiB/s a connection"
  report_line "aria2c -x4 -s4" "$size_mib" MiB/s "$aria"
  measure "$site/big.bin" "$ferrow" get "${passive[@]}" --segments 4 -o . "$url"
  report_line "ferrow-cli get --segments 4" "$size_mib" MiB/s "$aria"
  measure "$site/big.bin" "$ferrow" get "${passive[@]}" -o . "$url"
  report_line "ferrow-cli get (one connection)" "$size_mib" MiB/s "$aria"
done

if [[ $rate_limit == 1 ]]; then
  "$root/bench/rate_limit.sh" --cli "$ferrow"
fi
