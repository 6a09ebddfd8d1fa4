#!/usr/bin/env bash
# The 10,000-entry folder listing of vantorel-serve-folder against nginx's autoindex of the same
# folder, in the same run, under wrk at two loads (-t4 -c64 and -t2 -c8). Each load is measured
# ROUNDS times, the two servers taking turns, and the best round of each is compared (the
# machine is shared: the best round is the one least disturbed). With BESIDE set, a second build
# (another commit's) serves the same folder and takes its turn in every round, so the two builds
# are compared under the same load. Loopback only, bounded in time.
#
# Usage: bench/listing_vs_nginx.sh [BUILD_DIR]   (default build/release)
# Knobs: WRK_DURATION=10s ROUNDS=3 ENTRIES=10000 NGINX_WORKERS=auto BESIDE=OTHER_BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/lib.sh"

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$repo/build/release}
need_driver "$build_dir"
need_beside
duration=${WRK_DURATION:-10s}
rounds=${ROUNDS:-3}
entries=${ENTRIES:-10000}

need_tools nginx wrk curl python3

work=$(mktemp -d /tmp/vt-listing-bench.XXXXXX)
nginx_pid=''
end_driver_on_exit "$work"
trap 'if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi; end_driver' EXIT

share=$work/share
mkdir -p "$share/many"
chmod 755 "$work" "$share"   # nginx workers run as nobody when started by root
log "writing $entries listing entries ..."
python3 - "$share/many" "$entries" <<'PY'
import os, sys
for i in range(int(sys.argv[2])):
    with open(os.path.join(sys.argv[1], f"entry-{i:05d} report.txt"), "wb") as f:
        f.write(b"x" * (i % 4096))
PY

start_driver "$work" "$driver" "$share"
vt=http://127.0.0.1:$vt_port/many
bs=''
if [ -n "$beside_driver" ]; then
  start_beside "$work" "$beside_driver" "$share"
  bs=http://127.0.0.1:$beside_port/many
fi
start_nginx "$work" "$share"
ng=http://127.0.0.1:$nginx_port/many/

for url in "$vt" $bs "$ng"; do
  code=$(curl -s -o /dev/null --max-time 30 -w '%{http_code}' "$url")
  [ "$code" = 200 ] || { log "FAIL: GET $url answered $code"; exit 1; }
done
log "page sizes: vantorel $(curl -s --max-time 30 "$vt" | wc -c) bytes, nginx $(curl -s --max-time 30 "$ng" | wc -c) bytes"
if [ -n "$bs" ] && ! cmp -s <(curl -s --max-time 30 "$vt") <(curl -s --max-time 30 "$bs"); then
  log "note: the build beside sends other page bytes"
fi

# CPU time (clock ticks, user + system, all threads) of the given processes; nginx's is its
# master's plus its workers'.
cpu_ticks() { local p s=0; for p in "$@"; do s=$((s + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo "$s"; }
nginx_procs() { echo "$nginx_pid" $(pgrep -P "$nginx_pid" || true); }

# Requests/s of one wrk run and the server's CPU milliseconds per page over it (the CPU figure
# does not depend on what else the machine runs); sets rps and cpu_ms.
run_one() {
  local t=$1 c=$2 url=$3; shift 3
  local before out requests
  before=$(cpu_ticks "$@")
  out=$(timeout 120 wrk -t"$t" -c"$c" -d"$duration" "$url")
  grep -Eq 'Non-2xx|Socket errors' <<<"$out" && log "note for $url: $(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ')"
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  cpu_ms=$(awk -v d=$(($(cpu_ticks "$@") - before)) -v n="$requests" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { if (n > 0) printf "%.1f", d * 1000 / hz / n; else print "n/a" }')
}

best() { tr ' ' '\n' | grep . | sort -g | tail -n1; }
least() { tr ' ' '\n' | grep . | sort -g | head -n1; }
# threads connections: sets vt_all, bs_all, ng_all (req/s) and vt_cpu, bs_cpu, ng_cpu (ms per
# page), the servers taking turns within each round.
measure() {
  local t=$1 c=$2
  vt_all='' bs_all='' ng_all='' vt_cpu='' bs_cpu='' ng_cpu=''
  for _ in $(seq "$rounds"); do
    run_one "$t" "$c" "$vt" "$vt_pid"
    vt_all+="$rps " vt_cpu+="$cpu_ms "
    if [ -n "$bs" ]; then
      run_one "$t" "$c" "$bs" "$beside_pid"
      bs_all+="$rps " bs_cpu+="$cpu_ms "
    fi
    run_one "$t" "$c" "$ng" $(nginx_procs)
    ng_all+="$rps " ng_cpu+="$cpu_ms "
  done
}

# label vantorel nginx ratio rounds: one line of the table.
row() { printf '%-30s %10s %10s %7s   %s\n' "$@"; }

table=''
for load in "4 64" "2 8"; do
  read -r t c <<<"$load"
  log "wrk -t$t -c$c, $rounds rounds ..."
  measure "$t" "$c"
  vt_best=$(best <<<"$vt_all") ng_best=$(best <<<"$ng_all")
  vt_least=$(least <<<"$vt_cpu") ng_least=$(least <<<"$ng_cpu")
  table+=$(row "-t$t -c$c, req/s (best)" "$vt_best" "$ng_best" "$(ratio "$vt_best" "$ng_best")" "$vt_all| $ng_all")$'\n'
  table+=$(row "-t$t -c$c, CPU ms/page" "$vt_least" "$ng_least" "$(ratio "$ng_least" "$vt_least")" "$vt_cpu| $ng_cpu")$'\n'
  if [ -n "$bs" ]; then
    bs_best=$(best <<<"$bs_all") bs_least=$(least <<<"$bs_cpu")
    table+=$(row "  beside: req/s (best)" "$bs_best" "$ng_best" "$(ratio "$bs_best" "$ng_best")" "$bs_all")$'\n'
    table+=$(row "  beside: CPU ms/page" "$bs_least" "$ng_least" "$(ratio "$ng_least" "$bs_least")" "$bs_cpu")$'\n'
    table+=$(row "  this build over beside" "" "" "$(ratio "$vt_best" "$bs_best")" "req/s, best rounds")$'\n'
  fi
done
row "load ($duration runs)" vantorel nginx ratio "every round (vantorel | nginx)"
printf '%s' "$table"
echo "ratio: vantorel's speed over nginx's (for CPU: nginx's ms over vantorel's); goal >= 1"
echo "nginx: $(nginx -v 2>&1 | sed 's/^nginx version: //'), worker_processes ${NGINX_WORKERS:-auto}, sendfile on, access_log off"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end; driver: $driver"
if [ -n "$bs" ]; then echo "beside: $beside_driver"; fi
