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
ferrow=$(realpath "$ferrow")
[[ -x $ferrow ]] || { echo "no ferrow-cli at $ferrow (build first: scripts/build.sh)" >&2; exit 2; }
for tool in curl wget lftp /usr/sbin/nginx /usr/sbin/vsftpd; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh --bench)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/ferrow-bench.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_listening() {
  local port=$1
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $port" >&2
  exit 1
}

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

# --- servers -------------------------------------------------------------------

start_nginx() {
  http_port=$(free_port)
  local prefix=$work/nginx
  mkdir -p "$prefix/temp"
  cat >"$prefix/nginx.conf" <<EOF
daemon off;
worker_processes 1;
user root root;
pid $prefix/nginx.pid;
error_log $prefix/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $prefix/temp/body;
  proxy_temp_path $prefix/temp/proxy;
  fastcgi_temp_path $prefix/temp/fastcgi;
  uwsgi_temp_path $prefix/temp/uwsgi;
  scgi_temp_path $prefix/temp/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$http_port; root $serve; }
}
EOF
  /usr/sbin/nginx -p "$prefix/" -c "$prefix/nginx.conf" -e "$prefix/error.log" &
  pids+=($!)
  wait_listening "$http_port"
}

start_vsftpd() {
  ftp_port=$(free_port)
  mkdir -p "$work/empty"
  # vsftpd looks up the home folder of the "ftp" account even with anon_root.
  local home
  home=$(getent passwd ftp | cut -d: -f6 || true)
  [[ -n $home ]] && mkdir -p "$home"
  cat >"$work/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$ftp_port
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=NO
anon_root=$serve
no_anon_password=YES
port_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
secure_chroot_dir=$work/empty
xferlog_enable=NO
syslog_enable=NO
dirmessage_enable=NO
max_per_ip=0
max_clients=0
EOF
  chmod 600 "$work/vsftpd.conf"
  /usr/sbin/vsftpd "$work/vsftpd.conf" &
  pids+=($!)
  wait_listening "$ftp_port"
}

# --- measuring -----------------------------------------------------------------

# Runs a command in a fresh folder and sets w and c to its wall time and CPU
# seconds (user + system, its children included).
measure() {
  local out=$1; shift
  rm -rf "$out"; mkdir -p "$out"
  local tf=$work/time.txt
  ( cd "$out" && /usr/bin/time -f "%e %U %S" -o "$tf" "$@" ) >"$work/last.log" 2>&1 || {
    echo "FAILED: $*" >&2; tail -20 "$work/last.log" >&2; exit 1; }
  read -r w c < <(awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$tf")
}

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
# name wall cpu amount unit reference-wall: throughput is amount/wall in unit
report_line() {
  local name=$1 wall=$2 cpu=$3 amount=$4 unit=$5 ref=$6
  awk -v n="$name" -v w="$wall" -v c="$cpu" -v a="$amount" -v u="$unit" -v r="$ref" 'BEGIN {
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
  local r ref

  report_header "${size_mib} MiB over HTTP"
  measure "$out" curl -s -o big.bin "$http"; same_file "$serve/big.bin" "$out/big.bin"
  ref=$w; report_line "curl" "$w" "$c" "$mib" MiB/s "$ref"
  measure "$out" wget -q -O big.bin "$http"; same_file "$serve/big.bin" "$out/big.bin"
  report_line "wget" "$w" "$c" "$mib" MiB/s "$ref"
  measure "$out" bash -c 'ferrow_fetch "$@"' ferrow_fetch "$http"; same_file "$serve/big.bin" "$out/127.0.0.1/big.bin"
  report_line "ferrow-cli go" "$w" "$c" "$mib" MiB/s "$ref"

  report_header "${size_mib} MiB over FTP (active)"
  measure "$out" curl -s -P - -o big.bin "$ftp"; same_file "$serve/big.bin" "$out/big.bin"
  ref=$w; report_line "curl -P -" "$w" "$c" "$mib" MiB/s "$ref"
  measure "$out" wget -q --no-passive-ftp -O big.bin "$ftp"; same_file "$serve/big.bin" "$out/big.bin"
  report_line "wget --no-passive-ftp" "$w" "$c" "$mib" MiB/s "$ref"
  measure "$out" bash -c 'ferrow_fetch "$@"' ferrow_fetch "$ftp"; same_file "$serve/big.bin" "$out/127.0.0.1/big.bin"
  report_line "ferrow-cli go" "$w" "$c" "$mib" MiB/s "$ref"
  rm -f "$serve/big.bin"
}

bench_tree() {
  make_tree
  local out=$work/out ftp=ftp://127.0.0.1:$ftp_port ref

  report_header "$tree_files small files over FTP"
  measure "$out" lftp -e "set ftp:passive-mode off; mirror /tree tree; quit" "$ftp"
  same_tree "$out/tree"; ref=$w; report_line "lftp mirror" "$w" "$c" "$tree_files" files/s "$ref"
  measure "$out" wget -q -r -nH --no-passive-ftp "$ftp/tree/"
  same_tree "$out/tree"; report_line "wget -r --no-passive-ftp" "$w" "$c" "$tree_files" files/s "$ref"
  measure "$out" bash -c 'ferrow_fetch "$@"' ferrow_fetch "$ftp/tree/"
  same_tree "$out/127.0.0.1/tree"; report_line "ferrow-cli go (defaults)" "$w" "$c" "$tree_files" files/s "$ref"
  measure "$out" bash -c 'ferrow_fetch "$@"' ferrow_fetch "$ftp/tree/" --per-site 10
  same_tree "$out/127.0.0.1/tree"; report_line "ferrow-cli go --per-site 10" "$w" "$c" "$tree_files" files/s "$ref"
}

# ferrow reads its settings from here: the defaults, untouched by the user's.
export XDG_CONFIG_HOME=$work/config
export -f ferrow_fetch
export ferrow work
start_nginx
start_vsftpd
[[ $only == tree ]] || bench_big
[[ $only == big ]] || bench_tree
