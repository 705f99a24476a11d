#!/usr/bin/env bash
# Accuracy of the rate limit: the rate a download actually gets against the
# rate asked for, for ferrow-cli (--limit-rate), curl (--limit-rate) and wget
# (--limit-rate), over HTTP (nginx) and FTP (vsftpd, passive), for one file
# and for a batch of several files fetched at once.
#
#   bench/rate_limit.sh [--cli PATH] [--rate BYTES] [--seconds N] [--files N] [--tmp DIR]
#
#   --cli PATH     the ferrow-cli to measure (default: $FERROW_CLI, else build/ferrow-cli)
#   --rate BYTES   the rate asked for, in bytes a second (default 2097152, 2 MiB/s)
#   --seconds N    how long each download should take at that rate (default 5)
#   --files N      files of the batch (default 4)
#   --tmp DIR      where the servers' folders and the downloads go (default $TMPDIR or /tmp)
#
# One file: each client fetches a file of RATE x SECONDS bytes with the limit
# RATE. A batch: N files of RATE x SECONDS / N bytes each, all at once, with
# RATE for all together: `ferrow-cli go --eager` with --limit-rate RATE (one
# limit for the whole program), `curl --parallel` with --limit-rate RATE/N (curl
# limits each transfer, so the sum asked is RATE), and wget one file after the
# other with --limit-rate RATE (it fetches one at a time). The ratio is the
# actual rate (bytes over wall time, process start to exit, connection set-up
# included) over the rate asked for: 1.00 is exact, above 1 faster than asked.
# Every file is checked byte for byte. Must run as root (vsftpd insists).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cli=${FERROW_CLI:-$repo/build/ferrow-cli}
rate=2097152
seconds=5
files=4
tmp_base=${TMPDIR:-/tmp}

usage() { sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; }
declare -A option_variables=([--cli]=cli [--rate]=rate [--seconds]=seconds [--files]=files [--tmp]=tmp_base)
while [[ $# -gt 0 ]]; do
  if [[ $1 == -h || $1 == --help ]]; then usage; exit 0; fi
  if [[ -z ${option_variables[$1]:-} || $# -lt 2 ]]; then
    echo "unknown option, or no value: $1" >&2
    usage >&2
    exit 2
  fi
  printf -v "${option_variables[$1]}" '%s' "$2"
  shift 2
done

# shellcheck source=bench/lib.sh
. "$repo/bench/lib.sh"
require_root
cli=$(checked_ferrow "$cli")
require_tools curl wget

make_work_dir "$tmp_base"
root=$work/root
mkdir -p "$root/batch"
chmod 755 "$root" "$root/batch"

one_size=$((rate * seconds))
part_size=$((one_size / files))
head -c "$one_size" /dev/urandom >"$root/one.bin"
for ((i = 1; i <= files; i++)); do head -c "$part_size" /dev/urandom >"$root/batch/f$i.bin"; done
chmod 644 "$root/one.bin" "$root"/batch/*.bin

start_nginx "$root"
start_vsftpd "$root"

base_url() {  # protocol
  if [[ $1 == http ]]; then echo "http://127.0.0.1:$http_port"; else echo "ftp://127.0.0.1:$ftp_port"; fi
}

# The file a client wrote for a served path: ferrow-cli keeps host (and port
# and scheme) folders, curl and wget were told to write into $work/down.
ferrow_file() {  # protocol, served path
  echo "$work/down/$(site_folder "$(base_url "$1")")/$2"
}

ratio_line() {  # name, bytes, asked bytes a second
  awk -v n="$1" -v b="$2" -v r="$3" -v w="$client_wall" 'BEGIN {
    actual = (w > 0) ? b / w : 0
    printf "%-28s %9.2f %14.0f %14.0f %8.3f\n", n, w, r, actual, actual / r }'
}

print_header() {  # title
  printf '\n%-28s %9s %14s %14s %8s\n' "$1" "wall s" "asked B/s" "actual B/s" "ratio"
}

one_file() {  # protocol
  local proto=$1 url out
  url=$(base_url "$proto")/one.bin
  out=$work/down/one.bin
  time_client "$work/down" env XDG_CONFIG_HOME="$work/config" "$cli" get --passive --limit-rate "$rate" "$url" \
    -o "$work/down"
  same_file "$root/one.bin" "$(ferrow_file "$proto" one.bin)"
  ratio_line "$proto ferrow-cli get" "$one_size" "$rate"
  time_client "$work/down" curl -sS --limit-rate "$rate" -o "$out" "$url"
  same_file "$root/one.bin" "$out"
  ratio_line "$proto curl" "$one_size" "$rate"
  time_client "$work/down" wget -q --limit-rate="$rate" -O "$out" "$url"
  same_file "$root/one.bin" "$out"
  ratio_line "$proto wget" "$one_size" "$rate"
}

batch() {  # protocol
  local proto=$1 base urls=() curl_args=() i list=$work/batch.ftp
  base=$(base_url "$proto")/batch
  for ((i = 1; i <= files; i++)); do
    urls+=("$base/f$i.bin")
    curl_args+=(-o "$work/down/f$i.bin" "$base/f$i.bin")
  done
  rm -f "$list"
  XDG_CONFIG_HOME="$work/config" "$cli" --list "$list" add "${urls[@]}" >/dev/null
  time_client "$work/down" env XDG_CONFIG_HOME="$work/config" "$cli" --list "$list" go --eager --passive \
    --threads "$files" --per-site "$files" --limit-rate "$rate" -o "$work/down"
  for ((i = 1; i <= files; i++)); do same_file "$root/batch/f$i.bin" "$(ferrow_file "$proto" "batch/f$i.bin")"; done
  ratio_line "$proto ferrow-cli go ($files files)" "$((part_size * files))" "$rate"
  time_client "$work/down" curl -sS --parallel --parallel-max "$files" --limit-rate "$((rate / files))" "${curl_args[@]}"
  for ((i = 1; i <= files; i++)); do same_file "$root/batch/f$i.bin" "$work/down/f$i.bin"; done
  ratio_line "$proto curl --parallel" "$((part_size * files))" "$rate"
  time_client "$work/down" wget -q --limit-rate="$rate" -P "$work/down" "${urls[@]}"
  for ((i = 1; i <= files; i++)); do same_file "$root/batch/f$i.bin" "$work/down/f$i.bin"; done
  ratio_line "$proto wget (one at a time)" "$((part_size * files))" "$rate"
}

print_header "one file, $((one_size / 1024)) KiB"
for proto in http ftp; do one_file "$proto"; done
print_header "batch, $files x $((part_size / 1024)) KiB"
for proto in http ftp; do batch "$proto"; done
echo
echo "$(nproc) CPU(s), $(uname -r); ferrow-cli: $cli; $(curl --version | head -n 1 | cut -d' ' -f1-2);" \
  "$(wget --version | head -n 1 | cut -d' ' -f1-3)"
