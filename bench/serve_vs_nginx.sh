#!/usr/bin/env bash
# Serves one folder with vantorel-serve-folder and with Debian's nginx side by side and compares:
#   (a) a 1 KiB file under wrk load at two loads (-t4 -c64 and -t2 -c8), ROUNDS rounds with the
#       servers taking turns, the best round of each compared: requests/s (goal >= 1.15x nginx),
#       and per request the servers' CPU time, context switches (/proc deltas over that round)
#       and system calls (perf stat on a separate short run, or strace -c where perf cannot)
#   (b) a 1 GiB download with curl (throughput; goal >= 0.8x nginx) and the servers' resident
#       memory while streaming (it should stay flat)
#   (c) a 10,000-entry folder listing under wrk (requests/s; goal >= 1.1x nginx autoindex)
# With BESIDE set, a second build (another commit's) serves the same folder and takes its turn
# in (a) and (c), so two builds are compared under the same load of a shared machine.
# Loopback only; every step is bounded in time; the trap ends every server.
#
# Usage: bench/serve_vs_nginx.sh [BUILD_DIR]   (default build/dev, an optimised build)
# Knobs: WRK_THREADS=4 WRK_CONNECTIONS=64 WRK_DURATION=10s BIG_RUNS=5 NGINX_WORKERS=auto
#        SMALL_LOADS="4x64 2x8" (threads x connections for (a)) SYSCALL_DURATION=3 ROUNDS=1
#        BESIDE=OTHER_BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/lib.sh"

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$repo/build/dev}
need_driver "$build_dir"
need_beside
rounds=${ROUNDS:-1}
wrk_threads=${WRK_THREADS:-4}
wrk_connections=${WRK_CONNECTIONS:-64}
wrk_duration=${WRK_DURATION:-10s}
big_runs=${BIG_RUNS:-5}
nginx_workers=${NGINX_WORKERS:-auto}
small_loads=${SMALL_LOADS:-4x64 2x8}
syscall_duration=${SYSCALL_DURATION:-3}

need_tools nginx wrk curl python3

work=$(mktemp -d /tmp/vt-bench.XXXXXX)
vt_pid='' beside_pid='' nginx_pid='' sampler_pid=''
cleanup() {
  local pid
  for pid in $sampler_pid $vt_pid $beside_pid $nginx_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $vt_pid $beside_pid $nginx_pid; do wait "$pid" 2>/dev/null || true; done
  exec 3>&- 4>&-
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
bs=''
if [ -n "$beside_driver" ]; then
  start_beside "$work" "$beside_driver" "$share"
  bs=http://127.0.0.1:$beside_port
fi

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

# One wrk run of the small file, with the servers' CPU time and context switches over it; sets
# sm_rps, sm_cpu_us (CPU µs per request) and sm_csw (context switches per request).
# usage: small_run THREADS CONNECTIONS URL PID...
small_run() {
  local threads=$1 conns=$2 url=$3; shift 3
  local ticks0 ticks1 csw0 csw1 out requests
  ticks0=$(cpu_ticks "$@") csw0=$(context_switches "$@")
  out=$(timeout 60 wrk -t"$threads" -c"$conns" -d"$wrk_duration" "$url")
  ticks1=$(cpu_ticks "$@") csw1=$(context_switches "$@")
  if grep -Eq 'Non-2xx|Socket errors' <<<"$out"; then
    log "note for $url: $(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ')"
  fi
  sm_rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  sm_cpu_us=$(awk -v t=$((ticks1 - ticks0)) -v hz="$(getconf CLK_TCK)" -v n="$requests" \
    'BEGIN { printf "%.1f", (n > 0 ? t / hz * 1e6 / n : 0) }')
  sm_csw=$(awk -v c=$((csw1 - csw0)) -v n="$requests" 'BEGIN { printf "%.2f", (n > 0 ? c / n : 0) }')
}

# utime + stime in clock ticks, summed over the given processes (all their threads).
cpu_ticks() {
  local pid sum=0
  for pid in "$@"; do
    sum=$((sum + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$sum"
}

# Voluntary + involuntary context switches, summed over every thread of the given processes.
context_switches() {
  local pid
  for pid in "$@"; do cat /proc/"$pid"/task/*/status 2>/dev/null; done |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ {s += $2} END {print s + 0}'
}

# System calls per request over a separate short wrk run (the counting slows the server, so the
# main runs go without it): perf's syscall tracepoint where it is allowed, else strace -c -f.
# usage: syscalls_per_request THREADS CONNECTIONS URL PID...
syscalls_per_request() {
  local threads=$1 conns=$2 url=$3; shift 3
  local pids counter_pid out calls requests
  pids=$(IFS=,; echo "$*")
  if perf stat -e raw_syscalls:sys_enter -- true >/dev/null 2>&1; then
    perf stat -x, -e raw_syscalls:sys_enter -p "$pids" -o "$work/syscalls" -- sleep $((syscall_duration + 1)) &
  else
    strace -c -f -o "$work/syscalls" $(printf -- '-p %s ' "$@") &
  fi
  counter_pid=$!
  sleep 0.5
  out=$(timeout 60 wrk -t"$threads" -c"$conns" -d"${syscall_duration}s" "$url")
  if [[ $(head -c 200 "$work/syscalls" 2>/dev/null) != *raw_syscalls* ]]; then kill -INT "$counter_pid" 2>/dev/null || true; fi
  wait "$counter_pid" 2>/dev/null || true
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  calls=$(awk -F, '/raw_syscalls/ {print $1} /^100.00/ || / total$/ {print $4}' "$work/syscalls" | tail -n1)
  awk -v c="${calls:-0}" -v n="${requests:-0}" 'BEGIN { if (n > 0) printf "%.1f", c / n; else print "n/a" }'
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

verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r != "n/a" && r + 0 >= g) ? "met" : "MISSED" }'; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

# --- checks, then measurements -------------------------------------------------------------
check_url "$vt/small.bin" 1024
check_url "$ng/small.bin" 1024
if [ -n "$bs" ]; then check_url "$bs/small.bin" 1024; check_url "$bs/many"; fi
check_url "$vt/many"
check_url "$ng/many/"
check_url "$vt/big.bin" "$big_size"
check_url "$ng/big.bin" "$big_size"
log "listing sizes: vantorel $(curl -s --max-time 30 "$vt/many" | wc -c) bytes, nginx $(curl -s --max-time 30 "$ng/many/" | wc -c) bytes"

# best_small THREADS CONNECTIONS URL PID...: the round with the most requests/s is kept in best_*.
best_small() {
  small_run "$@"
  if awk -v a="$sm_rps" -v b="${best_rps:-0}" 'BEGIN { exit !(a > b) }'; then
    best_rps=$sm_rps best_cpu=$sm_cpu_us best_csw=$sm_csw
  fi
}

a_rows=()
for load in $small_loads; do
  t=${load%x*} c=${load#*x}
  log "(a) 1 KiB file, wrk -t$t -c$c -d$wrk_duration, $rounds round(s) ..."
  vt_row=(0 0 0) bs_row=(0 0 0) ng_row=(0 0 0)
  for _ in $(seq "$rounds"); do
    best_rps=${vt_row[0]} best_cpu=${vt_row[1]} best_csw=${vt_row[2]}
    best_small "$t" "$c" "$vt/small.bin" "$vt_pid"
    vt_row=("$best_rps" "$best_cpu" "$best_csw")
    if [ -n "$bs" ]; then
      best_rps=${bs_row[0]} best_cpu=${bs_row[1]} best_csw=${bs_row[2]}
      best_small "$t" "$c" "$bs/small.bin" "$beside_pid"
      bs_row=("$best_rps" "$best_cpu" "$best_csw")
    fi
    best_rps=${ng_row[0]} best_cpu=${ng_row[1]} best_csw=${ng_row[2]}
    best_small "$t" "$c" "$ng/small.bin" $(nginx_pids)
    ng_row=("$best_rps" "$best_cpu" "$best_csw")
  done
  log "(a) system calls per request, ${syscall_duration}s runs ..."
  vt_sys=$(syscalls_per_request "$t" "$c" "$vt/small.bin" "$vt_pid")
  ng_sys=$(syscalls_per_request "$t" "$c" "$ng/small.bin" $(nginx_pids))
  r=$(ratio "${vt_row[0]}" "${ng_row[0]}")
  a_rows+=("$(printf '%-34s %14s %14s %7s %6s %s' "(a) 1 KiB file -t$t -c$c, req/s" "${vt_row[0]}" "${ng_row[0]}" "$r" ">=1.15" "$(verdict "$r" 1.15)")")
  a_rows+=("$(printf '%-34s %14s %14s' "    CPU µs per request" "${vt_row[1]}" "${ng_row[1]}")")
  a_rows+=("$(printf '%-34s %14s %14s' "    context switches per request" "${vt_row[2]}" "${ng_row[2]}")")
  a_rows+=("$(printf '%-34s %14s %14s' "    system calls per request" "$vt_sys" "$ng_sys")")
  if [ -n "$bs" ]; then
    r=$(ratio "${bs_row[0]}" "${ng_row[0]}")
    a_rows+=("$(printf '%-34s %14s %14s %7s' "    beside: req/s" "${bs_row[0]}" "${ng_row[0]}" "$r")")
    a_rows+=("$(printf '%-34s %14s %14s' "    beside: CPU µs per request" "${bs_row[1]}" "${ng_row[1]}")")
    a_rows+=("$(printf '%-34s %14s %14s %7s' "    this build over beside, req/s" "" "" "$(ratio "${vt_row[0]}" "${bs_row[0]}")")")
  fi
done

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
c_bs=''
if [ -n "$bs" ]; then c_bs=$(wrk_rps "$bs/many"); fi
c_ng=$(wrk_rps "$ng/many/")

# --- the table -----------------------------------------------------------------------------
mib() { awk -v v="$1" 'BEGIN { printf "%.0f", v / 1048576 }'; }
echo
printf '%-34s %14s %14s %7s %6s %s\n' measurement vantorel nginx ratio goal verdict
printf '%s\n' "${a_rows[@]}"
printf '%-34s %14s %14s %7s %6s %s\n' "(b) 1 GiB download, MiB/s (median)" "$(mib "$b_vt")" "$(mib "$b_ng")" "$(ratio "$b_vt" "$b_ng")" ">=0.8" "$(verdict "$(ratio "$b_vt" "$b_ng")" 0.8)"
printf '%-34s %14s %14s\n' "    each run, MiB/s" "$(for s in "${vt_speeds[@]}"; do printf '%s ' "$(mib "$s")"; done)" "$(for s in "${ng_speeds[@]}"; do printf '%s ' "$(mib "$s")"; done)"
printf '%-34s %14s %14s\n' "    RSS idle -> peak, MiB" "$((vt_rss_idle / 1024)) -> $((vt_peak / 1024))" "$((ng_rss_idle / 1024)) -> $((ng_peak / 1024))"
printf '%-34s %14s %14s %7s %6s %s\n' "(c) 10,000-entry listing, req/s" "$c_vt" "$c_ng" "$(ratio "$c_vt" "$c_ng")" ">=1.1" "$(verdict "$(ratio "$c_vt" "$c_ng")" 1.1)"
if [ -n "$bs" ]; then
  printf '%-34s %14s %14s %7s\n' "    beside: req/s" "$c_bs" "$c_ng" "$(ratio "$c_bs" "$c_ng")"
  printf '%-34s %14s %14s %7s\n' "    this build over beside" "" "" "$(ratio "$c_vt" "$c_bs")"
fi
echo
echo "nginx: $(nginx -v 2>&1 | sed 's/^nginx version: //'), worker_processes $nginx_workers, sendfile on, access_log off; RSS of nginx = master + workers"
echo "machine: $(nproc) cores, load average $(cut -d" " -f1-3 /proc/loadavg) at the end; driver: $driver"
if [ -n "$bs" ]; then echo "beside: $beside_driver"; fi
