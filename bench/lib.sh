# shellcheck shell=bash
# What the benchmark scripts share; sourced by them, not run on its own.
#
# A temporary folder ($work) that is removed on exit together with every server
# started here, nginx and vsftpd of their own on free 127.0.0.1 ports serving a
# folder the script gives, and the timing of one client run.
#
#   checked_ferrow PATH     PATH made absolute, if a ferrow-cli can run there
#   make_work_dir BASE      $work := a fresh folder under BASE; clean-up on exit
#   start_nginx FOLDER [N [TLS]]
#                           serves FOLDER over HTTP on N ports (default 1), each
#                           port a site of its own; sets http_ports and
#                           http_port (the first). $nginx_server_lines, when
#                           set, goes into the server block ("limit_rate 4m;"). With TLS (a folder from
#                           make_certificate) over HTTPS instead, and sets
#                           https_ports and https_port
#   make_certificate        $work/tls: an authority (ca.pem) and a certificate
#                           for 127.0.0.1 it signed (server.pem, server.key)
#   start_vsftpd FOLDER [LINE...]
#                           serves FOLDER (owned by root, not writable) over FTP,
#                           anonymous, read-only, active and passive mode, with
#                           more configuration lines if given; sets ftp_port.
#                           Several may run, each on its own port
#   vsftpd_tls_lines        the lines for FTP over TLS on make_certificate's
#                           certificate, as strict as servers that refuse clear
#                           text (log-in and data in TLS, session reuse)
#   time_client DIR CMD...  runs CMD in a fresh, empty DIR; sets client_wall and
#                           client_cpu
#   report_header TITLE     the header of a table of client runs
#   report_line NAME AMOUNT UNIT REF
#                           a line for the run just timed: wall, AMOUNT/wall in
#                           UNIT, CPU, and the wall time over REF's
#   same_file A B           stops the script unless B has A's bytes
#   median                  the median of the numbers on standard input, one a line
#   median_of LIST          the median of a space-separated list of numbers
#   settle_time_wait        waits until few connections are left in TIME_WAIT
#
# The variables it sets (work, http_port(s), https_port(s), ftp_port, client_*)
# are for the script.
# shellcheck disable=SC2034

bench_script=${0##*/}

die() { echo "$bench_script: $*" >&2; exit 1; }

# Prints the absolute path of the ferrow-cli to measure, or stops when there is none.
checked_ferrow() {  # path
  local path
  path=$(realpath -m "$1")  # the clients run in folders of their own
  [[ -x $path ]] || die "no ferrow-cli at $path (build it with scripts/build.sh, or name another)"
  echo "$path"
}

require_root() {
  [[ $(id -u) -eq 0 ]] || die "vsftpd must run as root: run this as root"
}

# Checks the tools the functions here use, and those the script names.
require_tools() {
  local tool
  for tool in nginx vsftpd openssl /usr/bin/python3 /usr/bin/time "$@"; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh --bench)"
  done
}

server_pids=()
cleanup() {
  local pid
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${server_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [[ -z ${work:-} ]] || rm -rf "$work"
}

make_work_dir() {  # base folder
  work=$(mktemp -d "$1/ferrow-bench.XXXXXX")
  # Open to the servers' processes, whichever user they run as.
  chmod 755 "$work"
  trap cleanup EXIT
  trap 'exit 130' INT TERM
}

# N distinct ports that were free a moment ago, one a line.
free_ports() {  # count
  /usr/bin/python3 -c '
import socket, sys
held = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in held:
    s.bind(("127.0.0.1", 0))
print("\n".join(str(s.getsockname()[1]) for s in held))' "$1"
}

free_port() { free_ports 1; }

wait_listening() {  # port, name, log files to show if it never listens...
  local port=$1 name=$2
  shift 2
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  cat "$@" >&2 2>/dev/null || true
  die "$name did not start on port $port"
}

make_certificate() {
  local tls=$work/tls
  mkdir -p "$tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=Ferrow benchmark authority" -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >"$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
    -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
}

start_nginx() {  # served folder, [number of ports], [TLS folder]
  local served=$1 count=${2:-1} tls=${3:-} prefix=$work/nginx listen="" ssl="" port ports
  mapfile -t ports < <(free_ports "$count")
  if [[ -n $tls ]]; then
    prefix=$work/nginx-tls
    ssl=" ssl"
    https_ports=("${ports[@]}")
    https_port=${ports[0]}
  else
    http_ports=("${ports[@]}")
    http_port=${ports[0]}
  fi
  for port in "${ports[@]}"; do listen+="    listen 127.0.0.1:$port$ssl;"$'\n'; done
  if [[ -n $tls ]]; then
    listen+="    ssl_certificate $tls/server.pem;"$'\n'"    ssl_certificate_key $tls/server.key;"$'\n'
  fi
  mkdir -p "$prefix/temp"
  cat >"$prefix/nginx.conf" <<EOF
daemon off;
worker_processes 1;
user root root;
pid $prefix/nginx.pid;
error_log $prefix/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  default_type application/octet-stream;
  sendfile on;
  client_body_temp_path $prefix/temp/body;
  proxy_temp_path $prefix/temp/proxy;
  fastcgi_temp_path $prefix/temp/fastcgi;
  uwsgi_temp_path $prefix/temp/uwsgi;
  scgi_temp_path $prefix/temp/scgi;
  server {
$listen    root $served;
    ${nginx_server_lines:-}
  }
}
EOF
  nginx -p "$prefix/" -e "$prefix/error.log" -c "$prefix/nginx.conf" >"$prefix/out.log" 2>&1 &
  server_pids+=($!)
  for port in "${ports[@]}"; do wait_listening "$port" nginx "$prefix/out.log" "$prefix/error.log"; done
}

start_vsftpd() {  # served folder: owned by root, not writable (vsftpd insists); extra lines
  local served=$1 conf home
  shift
  ftp_port=$(free_port)
  conf=$work/vsftpd-$ftp_port.conf
  mkdir -p "$work/vsftpd-empty"
  # vsftpd looks up the home folder of the "ftp" account even with anon_root.
  home=$(getent passwd ftp | cut -d: -f6 || true)
  if [[ -n $home ]]; then mkdir -p "$home"; fi
  cat >"$conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$ftp_port
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=NO
anon_root=$served
no_anon_password=YES
port_enable=YES
pasv_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
secure_chroot_dir=$work/vsftpd-empty
xferlog_enable=NO
syslog_enable=NO
dirmessage_enable=NO
max_per_ip=0
max_clients=0
EOF
  if [[ $# -gt 0 ]]; then printf '%s\n' "$@" >>"$conf"; fi
  chmod 600 "$conf"
  vsftpd "$conf" >"$work/vsftpd-$ftp_port.log" 2>&1 &
  server_pids+=($!)
  wait_listening "$ftp_port" vsftpd "$work/vsftpd-$ftp_port.log"
}

vsftpd_tls_lines() {
  printf '%s\n' ssl_enable=YES allow_anon_ssl=YES force_anon_logins_ssl=YES force_anon_data_ssl=YES \
    require_ssl_reuse=YES ssl_ciphers=HIGH "rsa_cert_file=$work/tls/server.pem" \
    "rsa_private_key_file=$work/tls/server.key"
}

# Runs one client with a fresh, empty DIR as its working folder and sets
# client_wall (seconds from start to exit) and client_cpu (user + system
# seconds, its children included). Its output goes to $work/client.log, shown
# if it fails, which stops the script.
time_client() {  # folder, command...
  local dir=$1 times=$work/time.txt start end
  shift
  fresh_folder "$dir"
  start=$(date +%s%N)
  if ! (cd "$dir" && exec /usr/bin/time -f '%U %S' -o "$times" "$@") >"$work/client.log" 2>&1; then
    tail -n 20 "$work/client.log" >&2
    die "failed: $*"
  fi
  end=$(date +%s%N)
  client_wall=$(awk -v n="$((end - start))" 'BEGIN { printf "%.3f", n / 1e9 }')
  client_cpu=$(awk '{ printf "%.2f", $1 + $2 }' "$times")
}

# An empty DIR, and the disk quiet: what earlier runs wrote or removed is
# written back now rather than during the run about to be timed.
fresh_folder() {  # dir
  rm -rf "$1"
  mkdir -p "$1"
  sync
}

report_header() {  # title
  printf '\n%-34s %9s %16s %9s %12s\n' "$1" "wall s" "throughput" "CPU s" "wall ratio"
}

# One line for the client run just timed (time_client): throughput is
# amount / wall time in unit, the ratio is to the reference wall time.
report_line() {  # name, amount, unit, reference wall
  local name=$1 amount=$2 unit=$3 ref=$4
  awk -v n="$name" -v w="$client_wall" -v c="$client_cpu" -v a="$amount" -v u="$unit" -v r="$ref" 'BEGIN {
    tp = (w > 0) ? a / w : 0
    printf "%-34s %9.2f %10.1f %-5s %9.2f %11.2fx\n", n, w, tp, u, c, (r > 0) ? w / r : 0 }'
}

# The folder ferrow-cli gives a URL's site below its download folder: the
# host alone for ftp and http on their default ports, else with the port, and
# the scheme too where it is not ftp.
site_folder() {  # URL with an explicit port (every server here has one)
  local scheme=${1%%://*} rest=${1#*://} hostport host port
  hostport=${rest%%/*}
  host=${hostport%:*}
  port=${hostport##*:}
  if [[ ($scheme == ftp && $port == 21) || ($scheme == http && $port == 80) ]]; then
    echo "$host"
  elif [[ $scheme == ftp ]]; then
    echo "${host}_$port"
  else
    echo "${host}_${port}_$scheme"
  fi
}

same_file() { cmp -s "$1" "$2" || die "MISMATCH: $2"; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

median_of() { tr ' ' '\n' <<<"$1" | grep . | median; }

# Every small file leaves a connection in TIME_WAIT for a minute, and past some
# thousands of them each new connection's port search slows down: a client
# timed right after another would pay for the other's connections. Waits (two
# minutes at most) until fewer than a thousand are left.
settle_time_wait() {
  local i
  for ((i = 0; i < 120; i++)); do
    (($(ss -Htan state time-wait | wc -l) < 1000)) && return 0
    sleep 1
  done
}
