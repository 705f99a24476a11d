#!/usr/bin/env bash
# Single-file download speed over loopback: ferrow-cli get against curl and wget,
# over HTTP and HTTPS (nginx) and FTP (vsftpd), in active and in passive mode
# (the same mode for every client), and FTP over TLS (vsftpd after AUTH TLS,
# passive) against curl --ssl-reqd. `cp` of the same file on the same disk is
# the floor every download is also measured against (time/cp), and
# `ferrow-buf` is ferrow-cli with splice turned off (FERROW_SPLICE=0): every
# byte through its buffer, as on TLS. `splice` (HTTP only) is the least any
# client can do here, bench/splice_get.c: one GET, the body spliced from the
# socket to the file and nothing else; between it and cp lies the loopback's
# own cost, between it and a client what the client adds.
#
#   bench/transfer.sh [--cli PATH] [--size-mib N] [--runs N] [--tmp DIR]
#
#   --cli PATH     the ferrow-cli to measure (default: $FERROW_CLI, else build/ferrow-cli)
#   --size-mib N   size of the test file in MiB (default 1024, i.e. 1 GiB)
#   --runs N       downloads per client and protocol; the median is printed (default 3)
#   --tmp DIR      where the servers' folders and the downloads go (default $TMPDIR or /tmp)
#
# Starts nginx (plain and TLS) and vsftpd (plain and TLS) as root on free 127.0.0.1 ports, each with
# a configuration of its own in a temporary folder, makes a certificate authority
# and a certificate for 127.0.0.1 (every client trusts the authority: SSL_CERT_FILE,
# --cacert, --ca-certificate), creates the test file, and removes all of it
# (servers, file, downloads) when it ends. Every download is checked against the
# SHA-256 of the original; a mismatch fails the run. For each client it prints the
# throughput in MiB/s, the CPU seconds it used (user + system, from /usr/bin/time),
# both figures relative to curl on the same protocol, and the time relative to cp.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cli=${FERROW_CLI:-$repo/build/ferrow-cli}
size_mib=1024
runs=3
tmp_base=${TMPDIR:-/tmp}

usage() { sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; }
while [[ $# -gt 0 ]]; do
  case "$1" in
    --cli) cli=$2; shift 2 ;;
    --size-mib) size_mib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --tmp) tmp_base=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
done

# shellcheck source=bench/lib.sh
. "$repo/bench/lib.sh"
require_root
cli=$(checked_ferrow "$cli")
require_tools curl sha256sum cc
have_wget=1
command -v wget >/dev/null || have_wget=0

make_work_dir "$tmp_base"
root=$work/root  # served by both servers: owned by root, not writable by others
mkdir -p "$root"
chmod 755 "$root"

make_test_file() {
  echo "Creating a ${size_mib} MiB test file..." >&2
  head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$root/bench.bin"
  chmod 644 "$root/bench.bin"
  expected_sum=$(sha256sum "$root/bench.bin" | cut -d' ' -f1)
}

# One timed download into $work/down (emptied before and removed after, so
# nothing is ever resumed), checked against the original's SHA-256; sets
# client_wall and client_cpu.
timed_download() {  # output file, command...
  local out=$1 sum
  shift
  time_client "$work/down" "$@"
  [[ -f $out ]] || die "no file at $out after: $*"
  sum=$(sha256sum "$out" | cut -d' ' -f1)
  [[ $sum == "$expected_sum" ]] || die "checksum mismatch after: $*"
  rm -rf "$work/down"
}

cc -O2 -o "$work/splice_get" "$repo/bench/splice_get.c" || die "cannot build bench/splice_get.c"
tools=(ferrow ferrow-buf splice curl)
[[ $have_wget -eq 1 ]] && tools+=(wget)
tools+=(cp)

protocols=(http https ftp ftp-pasv ftpes local)

# wget speaks no explicit FTP over TLS; the buffered ferrow differs only where
# ferrow splices (plain connections); cp copies the file locally, once per run.
measured() {  # protocol, tool
  case "$1,$2" in
    ftpes,wget | https,ferrow-buf | ftpes,ferrow-buf) return 1 ;;
    http,splice) return 0 ;;
    *,splice) return 1 ;;
    local,cp) return 0 ;;
    local,* | *,cp) return 1 ;;
  esac
}

# Sets `command` to the download command line of one client and `output` to
# the file it writes. "ftp" is active mode for all three, "ftp-pasv" passive
# (curl and wget try EPSV first, as Ferrow does).
client_command() {  # protocol, tool
  local url down=$work/down ca=$work/tls/ca.pem
  case $1 in
    http) url=http://127.0.0.1:$http_port/bench.bin ;;
    https) url=https://127.0.0.1:$https_port/bench.bin ;;
    ftpes) url=ftp://127.0.0.1:$ftpes_port/bench.bin ;;
    *) url=ftp://127.0.0.1:$ftp_port/bench.bin ;;
  esac
  output=$down/bench.bin
  case "$1,$2" in
    ftpes,ferrow) command=(env XDG_CONFIG_HOME="$work/config" SSL_CERT_FILE="$ca" "$cli" get --passive
                           "ftpes${url#ftp}" -o "$down")
                  output=$down/$(site_folder "ftpes${url#ftp}")/bench.bin ;;
    ftp-pasv,ferrow) command=(env XDG_CONFIG_HOME="$work/config" "$cli" get --passive "$url" -o "$down")
                     output=$down/$(site_folder "$url")/bench.bin ;;
    ftp-pasv,ferrow-buf) command=(env FERROW_SPLICE=0 XDG_CONFIG_HOME="$work/config" "$cli" get --passive "$url" -o "$down")
                         output=$down/$(site_folder "$url")/bench.bin ;;
    *,ferrow-buf) command=(env FERROW_SPLICE=0 XDG_CONFIG_HOME="$work/config" "$cli" get "$url" -o "$down")
                  output=$down/$(site_folder "$url")/bench.bin ;;
    local,cp) command=(cp "$root/bench.bin" "$output") ;;
    http,splice) command=("$work/splice_get" "$http_port" /bench.bin "$output") ;;
    *,ferrow) command=(env XDG_CONFIG_HOME="$work/config" SSL_CERT_FILE="$ca" "$cli" get "$url" -o "$down")
              output=$down/$(site_folder "$url")/bench.bin ;;
    http,curl) command=(curl -sS -o "$output" "$url") ;;
    https,curl) command=(curl -sS --cacert "$ca" -o "$output" "$url") ;;
    ftp,curl) command=(curl -sS -P - -o "$output" "$url") ;;
    ftp-pasv,curl) command=(curl -sS -o "$output" "$url") ;;
    ftpes,curl) command=(curl -sS --ssl-reqd --cacert "$ca" -o "$output" "$url") ;;
    http,wget) command=(wget -q -O "$output" "$url") ;;
    https,wget) command=(wget -q --ca-certificate="$ca" -O "$output" "$url") ;;
    ftp,wget) command=(wget -q --no-passive-ftp -O "$output" "$url") ;;
    ftp-pasv,wget) command=(wget -q -O "$output" "$url") ;;
  esac
}

# The runs of the clients are interleaved (every client once, then again), so
# that a change in the machine's load touches all of them alike.
declare -A speed_samples cpu_samples
measure_all() {
  local i proto tool
  for ((i = 1; i <= runs; i++)); do
    for proto in "${protocols[@]}"; do
      for tool in "${tools[@]}"; do
        measured "$proto" "$tool" || continue
        echo "  run $i/$runs: $proto $tool" >&2
        client_command "$proto" "$tool"
        timed_download "$output" "${command[@]}"
        speed_samples[$proto,$tool]+=" $(awk -v s="$size_mib" -v w="$client_wall" 'BEGIN { printf "%.1f", (w > 0) ? s / w : 0 }')"
        cpu_samples[$proto,$tool]+=" $client_cpu"
      done
    done
  done
}

declare -A mibs cpu
summarise() {
  local key
  for key in "${!speed_samples[@]}"; do
    mibs[$key]=$(printf '%s\n' ${speed_samples[$key]} | median)
    cpu[$key]=$(printf '%s\n' ${cpu_samples[$key]} | median)
  done
}

print_table() {
  printf '\n%s MiB, median of %s runs\n' "$size_mib" "$runs"
  printf '%-8s %-10s %9s %8s %10s %10s %8s\n' protocol client "MiB/s" "CPU s" "speed/curl" "CPU/curl" "time/cp"
  local proto tool
  for proto in "${protocols[@]}"; do
    for tool in "${tools[@]}"; do
      measured "$proto" "$tool" || continue
      awk -v p="$proto" -v t="$tool" -v m="${mibs[$proto,$tool]}" -v c="${cpu[$proto,$tool]}" \
          -v cm="${mibs[$proto,curl]:-0}" -v cc="${cpu[$proto,curl]:-0}" -v cp="${mibs[local,cp]}" 'BEGIN {
        printf "%-8s %-10s %9.1f %8.2f %10s %10s %8.2f\n", p, t, m, c, (cm > 0) ? sprintf("%.2f", m / cm) : "-",
               (cc > 0) ? sprintf("%.2f", c / cc) : "-", (m > 0) ? cp / m : 0
      }'
    done
  done
}

make_certificate
start_nginx "$root"
start_nginx "$root" 1 "$work/tls"
start_vsftpd "$root" $(vsftpd_tls_lines)
ftpes_port=$ftp_port
start_vsftpd "$root"
make_test_file
measure_all
summarise
print_table
echo
echo "$(nproc) CPU(s), $(uname -r); ferrow-cli: $cli"
