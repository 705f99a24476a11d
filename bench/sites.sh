#!/usr/bin/env bash
# Many small files over HTTP, from one site and from many: `ferrow-cli go` in
# eager mode and at the default pace, against aria2c.
#
#   bench/sites.sh [--ferrow PATH] [--jobs N] [--cap S] [--only spread|one|many]
#
#   spread  1,000 files over 50 sites
#   one     2,000 URLs on one site
#   many    2,000 URLs over 200 sites
#
# A site is one port of one nginx, which listens on as many 127.0.0.1 ports.
# Files are 1 to 8 KiB of random bytes. Every client has N transfers at once
# (--jobs, default 10): aria2c -j N from an input file; ferrow-cli go with
# --threads N and MaxThreadsPerSite N on one site, 2 (the default) on many,
# eagerly and at the default pace (RetryTime 30). The paced runs would take up
# to hours, so --max-time cuts them after --cap seconds (default 120): their
# line counts the files fetched by then, and one more gives the time the whole
# run would take at that rate. Every fetched file is compared with its source;
# the ratio is to aria2c's wall time.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
ferrow=$root/build/ferrow-cli
jobs=10
cap=120
only=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --ferrow) ferrow=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --cap) cap=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
ferrow=$(checked_ferrow "$ferrow")
require_root
require_tools aria2c cmp diff xargs

make_work_dir /tmp
serve=$work/serve
mkdir -p "$serve"
chmod 755 "$serve"
max_sites=200

# Files of one case: serve/CASE/sK/fJ.bin for K < sites, J < files / sites;
# their URLs (site K on port K) and local paths (below the site's folder) go to
# $work/CASE.urls and .paths.
make_case() {  # case, files, sites
  local name=$1 files=$2 sites=$3 i k
  echo "making $files files over $sites sites..." >&2
  : >"$work/$name.urls"
  : >"$work/$name.paths"
  for ((i = 0; i < files; i++)); do
    k=$((i % sites))
    mkdir -p "$serve/$name/s$k"
    head -c "$((1024 + (i * 53) % 7168))" /dev/urandom >"$serve/$name/s$k/f$i.bin"
    echo "http://127.0.0.1:${http_ports[k]}/$name/s$k/f$i.bin" >>"$work/$name.urls"
    echo "127.0.0.1_${http_ports[k]}_http/$name/s$k/f$i.bin" >>"$work/$name.paths"
  done
  chmod -R a+rX "$serve/$name"
  # aria2c: each URL with the same local name as ferrow's.
  awk -F/ '{ print; site = $3; sub(":", "_", site); printf "  out=%s_http", site; for (i = 4; i <= NF; i++) printf "/%s", $i; print "" }' \
    "$work/$name.urls" >"$work/$name.aria2"
  rm -f "$work/$name.ftp"
  xargs -s 1000000 -a "$work/$name.urls" -d '\n' "$ferrow" --list "$work/$name.ftp" add >/dev/null
}

# go on a copy of the case's list file; a run cut by --max-time is no failure.
ferrow_go() {  # case, go options...
  local name=$1; shift
  cp "$work/$name.ftp" "$work/run.ftp"
  "$ferrow" --list "$work/run.ftp" go -o . "$@" || [[ $? -eq 1 ]]
}

# Compares every file the run fetched (no longer queued) with its source and
# sets fetched to their number.
check_run() {  # case, output folder, with queue left (1) or not (0)
  local name=$1 out=$2 queued=$3 path
  if [[ $queued == 1 ]]; then
    "$ferrow" --list "$work/run.ftp" list | sed -E 's#^http://127\.0\.0\.1:([0-9]+)/#127.0.0.1_\1_http/#' | sort >"$work/left"
  else
    : >"$work/left"
  fi
  fetched=0
  while read -r path; do
    same_file "$serve/${path#*/}" "$out/$path"
    fetched=$((fetched + 1))
  done < <(sort "$work/$name.paths" | comm -23 - "$work/left")
}

bench_case() {  # case, files, sites, title
  local name=$1 files=$2 sites=$3 title=$4 out=$work/out ref per_site=2
  [[ $sites -gt 1 ]] || per_site=$jobs
  make_case "$name" "$files" "$sites"

  report_header "$title"
  time_client "$out" aria2c -q -i "$work/$name.aria2" -j "$jobs" -d . --max-connection-per-server=1 --split=1 \
    --file-allocation=none --auto-file-renaming=false --allow-overwrite=true
  check_run "$name" "$out" 0; ref=$client_wall
  report_line "aria2c -j $jobs" "$fetched" files/s "$ref"

  time_client "$out" bash -c 'ferrow_go "$@"' ferrow_go "$name" --eager --threads "$jobs" --per-site "$per_site"
  check_run "$name" "$out" 1
  [[ $fetched -eq $files ]] || die "go --eager left $((files - fetched)) files"
  report_line "ferrow-cli go --eager" "$fetched" files/s "$ref"

  time_client "$out" bash -c 'ferrow_go "$@"' ferrow_go "$name" --threads "$jobs" --per-site "$per_site" --max-time "$cap"
  check_run "$name" "$out" 1
  report_line "ferrow-cli go (default pace)" "$fetched" files/s "$ref"
  if [[ $fetched -lt $files ]]; then
    awk -v f="$fetched" -v t="$files" -v w="$client_wall" -v r="$ref" 'BEGIN {
      full = (f > 0) ? w * t / f : 0
      printf "  cut at %d s with %d of %d files; the whole run: about %.0f s, %.0fx\n", w, f, t, full, full / r }'
  fi
}

export XDG_CONFIG_HOME=$work/config
export -f ferrow_go
export ferrow work
start_nginx "$serve" "$max_sites"
[[ -n $only && $only != spread ]] || bench_case spread 1000 50 "1,000 files over 50 sites"
[[ -n $only && $only != one ]] || bench_case one 2000 1 "2,000 URLs on one site"
[[ -n $only && $only != many ]] || bench_case many 2000 200 "2,000 URLs over 200 sites"
