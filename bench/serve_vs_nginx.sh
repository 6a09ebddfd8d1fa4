#!/usr/bin/env bash
# Serves one folder with vantorel-serve-folder and with Debian's nginx side by side and compares:
#   (a) a 1 KiB file under wrk load (requests/s; goal >= 0.6x nginx)
#   (b) a 1 GiB download with curl (throughput; goal >= 0.8x nginx) and the servers' resident
#       memory while streaming (it should stay flat)
#   (c) a 10,000-entry folder listing under wrk (requests/s; goal >= 1x nginx autoindex)
# Loopback only; every step is bounded in time; the trap ends both servers.
#
# Usage: bench/serve_vs_nginx.sh [BUILD_DIR]   (default build/dev, an optimised build)
# Knobs: WRK_THREADS=4 WRK_CONNECTIONS=64 WRK_DURATION=10s BIG_RUNS=5 NGINX_WORKERS=auto
set -euo pipefail
. "$(dirname "$0")/lib.sh"

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$repo/build/dev}
driver=$build_dir/src/vantorel-serve-folder
[ -x "$driver" ] || driver=$build_dir/src/devtools/vantorel-serve-folder
wrk_threads=${WRK_THREADS:-4}
wrk_connections=${WRK_CONNECTIONS:-64}
wrk_duration=${WRK_DURATION:-10s}
big_runs=${BIG_RUNS:-5}
nginx_workers=${NGINX_WORKERS:-auto}

for tool in nginx wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/install-deps installs it)" >&2; exit 1; }
done
[ -x "$driver" ] || { echo "no driver at $driver; build it: cmake --preset dev && cmake --build --preset dev --target vantorel-serve-folder" >&2; exit 1; }

work=$(mktemp -d /tmp/vt-bench.XXXXXX)
vt_pid='' nginx_pid='' sampler_pid=''
cleanup() {
  local pid
  for pid in $sampler_pid $vt_pid $nginx_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $vt_pid $nginx_pid; do wait "$pid" 2>/dev/null || true; done
  exec 3>&-
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the shared folder -------------------------------------------------------------------
share=$work/share
mkdir -p "$share/many"
chmod 755 "$work" "$share"   # nginx workers run as nobody when started by root
head -c 1024 /dev/urandom >"$share/small.bin"
log "writing the 1 GiB file and 10,000 listing entries ..."
dd if=/dev/zero of="$share/big.bin" bs=1M count=1024 status=none
python3 - "$share/many" <<'EOF'
import os, sys
for i in range(10000):
    with open(os.path.join(sys.argv[1], f"entry-{i:05d} report.txt"), "wb") as f:
        f.write(b"x" * (i % 4096))
EOF
big_size=$(stat -c %s "$share/big.bin")

# --- vantorel: its standard input is a FIFO held open by fd 3, so it also ends with this shell
start_driver "$work" "$driver" "$share"
vt=http://127.0.0.1:$vt_port

# --- nginx: private prefix and config, in the foreground --------------------------------
start_nginx "$work" "$share"
ng=http://127.0.0.1:$nginx_port

# --- helpers ------------------------------------------------------------------------------
# Checks that a URL answers 200 with the expected body size before it is measured.
check_url() {
  local url=$1 want_size=${2:-} got
  got=$(curl -s -o /dev/null --max-time 120 -w '%{http_code} %{size_download}' "$url")
  [[ ${got%% *} == 200 ]] || { log "FAIL: GET $url answered ${got%% *}"; return 1; }
  [[ -z $want_size || ${got#* } == "$want_size" ]] || { log "FAIL: GET $url sent ${got#* } bytes, want $want_size"; return 1; }
}

# Requests/s of a wrk run; a run with errors or non-2xx replies is reported on stderr.
wrk_rps() {
  local url=$1 out
  out=$(timeout 60 wrk -t"$wrk_threads" -c"$wrk_connections" -d"$wrk_duration" "$url")
  if grep -Eq 'Non-2xx|Socket errors' <<<"$out"; then
    log "note for $url: $(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ')"
  fi
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

# Sum of VmRSS (KiB) over the given PIDs.
rss_kib() {
  local pid sum=0 v
  for pid in "$@"; do
    v=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}

# nginx's footprint is its master plus its workers.
nginx_pids() { echo "$nginx_pid" $(pgrep -P "$nginx_pid" || true); }

# Downloads the big file once while sampling RSS every 50 ms (at most 2 minutes);
# sets dl_speed (bytes/s) and dl_peak (KiB).
download_with_rss() {
  local url=$1; shift
  local samples=$work/rss.samples
  : >"$samples"
  ( for _ in $(seq 2400); do rss_kib "$@" >>"$samples"; sleep 0.05; done ) &
  sampler_pid=$!
  dl_speed=$(curl -s -o /dev/null --max-time 120 -w '%{speed_download}' "$url")
  kill "$sampler_pid" 2>/dev/null || true
  wait "$sampler_pid" 2>/dev/null || true
  sampler_pid=''
  dl_peak=$(sort -n "$samples" | tail -n1)
}

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

# --- checks, then measurements -------------------------------------------------------------
check_url "$vt/small.bin" 1024
check_url "$ng/small.bin" 1024
check_url "$vt/many"
check_url "$ng/many/"
check_url "$vt/big.bin" "$big_size"
check_url "$ng/big.bin" "$big_size"
log "listing sizes: vantorel $(curl -s --max-time 30 "$vt/many" | wc -c) bytes, nginx $(curl -s --max-time 30 "$ng/many/" | wc -c) bytes"

log "(a) 1 KiB file, wrk -t$wrk_threads -c$wrk_connections -d$wrk_duration ..."
a_vt=$(wrk_rps "$vt/small.bin")
a_ng=$(wrk_rps "$ng/small.bin")

log "(b) 1 GiB download x $big_runs ..."
vt_rss_idle=$(rss_kib "$vt_pid")
ng_rss_idle=$(rss_kib $(nginx_pids))
vt_speeds=() ng_speeds=() vt_peak=0 ng_peak=0
for _ in $(seq "$big_runs"); do
  download_with_rss "$vt/big.bin" "$vt_pid"
  vt_speeds+=("$dl_speed")
  if ((dl_peak > vt_peak)); then vt_peak=$dl_peak; fi
  download_with_rss "$ng/big.bin" $(nginx_pids)
  ng_speeds+=("$dl_speed")
  if ((dl_peak > ng_peak)); then ng_peak=$dl_peak; fi
done
b_vt=$(printf '%s\n' "${vt_speeds[@]}" | median)
b_ng=$(printf '%s\n' "${ng_speeds[@]}" | median)

log "(c) 10,000-entry listing, wrk ..."
c_vt=$(wrk_rps "$vt/many")
c_ng=$(wrk_rps "$ng/many/")

# --- the table -----------------------------------------------------------------------------
mib() { awk -v v="$1" 'BEGIN { printf "%.0f", v / 1048576 }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r != "n/a" && r + 0 >= g) ? "met" : "MISSED" }'; }
echo
printf '%-34s %14s %14s %7s %6s %s\n' measurement vantorel nginx ratio goal verdict
printf '%-34s %14s %14s %7s %6s %s\n' "(a) 1 KiB file, requests/s" "$a_vt" "$a_ng" "$(ratio "$a_vt" "$a_ng")" ">=0.6" "$(verdict "$(ratio "$a_vt" "$a_ng")" 0.6)"
printf '%-34s %14s %14s %7s %6s %s\n' "(b) 1 GiB download, MiB/s (median)" "$(mib "$b_vt")" "$(mib "$b_ng")" "$(ratio "$b_vt" "$b_ng")" ">=0.8" "$(verdict "$(ratio "$b_vt" "$b_ng")" 0.8)"
printf '%-34s %14s %14s\n' "    each run, MiB/s" "$(for s in "${vt_speeds[@]}"; do printf '%s ' "$(mib "$s")"; done)" "$(for s in "${ng_speeds[@]}"; do printf '%s ' "$(mib "$s")"; done)"
printf '%-34s %14s %14s\n' "    RSS idle -> peak, MiB" "$((vt_rss_idle / 1024)) -> $((vt_peak / 1024))" "$((ng_rss_idle / 1024)) -> $((ng_peak / 1024))"
printf '%-34s %14s %14s %7s %6s %s\n' "(c) 10,000-entry listing, req/s" "$c_vt" "$c_ng" "$(ratio "$c_vt" "$c_ng")" ">=1.0" "$(verdict "$(ratio "$c_vt" "$c_ng")" 1.0)"
echo
echo "nginx: $(nginx -v 2>&1 | sed 's/^nginx version: //'), worker_processes $nginx_workers, sendfile on, access_log off; RSS of nginx = master + workers"
echo "machine: $(nproc) cores, load average $(cut -d" " -f1-3 /proc/loadavg) at the end; driver: $driver"
