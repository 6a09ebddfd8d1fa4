#!/usr/bin/env bash
# Floods of connections that never finish a request, and the memory they leave behind.
# For each descriptor limit, one vantorel-serve-folder is started under that limit and flooded
# twice (bench/flood.py): FLOOD_CONNECTIONS silent connections, then as many that each send
# FLOOD_HEADER bytes of a header that never ends. Printed per flood: how many the client held,
# the server's descriptors and resident memory while they are held, how long new visitors waited
# for their reply (goal: every one within 2 s), and the memory once the flood is gone (goal:
# within 32 MiB of idle). Then WRK_SECONDS of wrk on a LISTING_ENTRIES-entry listing, with the
# memory idle, during and after. Loopback only; every step is bounded in time.
#
# Usage: bench/flood_memory.sh [BUILD_DIR]   (default build/release)
# Knobs: FLOOD_LIMITS="1024 20000" FLOOD_CONNECTIONS=20000 FLOOD_HEADER=60000 LISTING_ENTRIES=10000
#        WRK_SECONDS=10 SETTLE=5 (seconds of quiet before the after-figure; the server gives memory
#        back after 2 s of quiet)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$repo/build/release}
need_driver "$build_dir"
need_tools python3 wrk
limits=${FLOOD_LIMITS:-1024 20000}
connections=${FLOOD_CONNECTIONS:-20000}
header=${FLOOD_HEADER:-60000}
entries=${LISTING_ENTRIES:-10000}
wrk_seconds=${WRK_SECONDS:-10}
settle=${SETTLE:-5}

work=$(mktemp -d /tmp/vt-flood-bench.XXXXXX)
end_driver_on_exit "$work"
mkdir -p "$work/share/many"
printf hello >"$work/share/a.txt"
python3 - "$work/share/many" "$entries" <<'PY'
import sys
for i in range(int(sys.argv[2])):
    open(f"{sys.argv[1]}/entry-{i:05d} report.txt", "w").write("x" * (i % 97))
PY

rss_mib() { awk '$1 == "VmRSS:" {printf "%.1f", $2 / 1024}' "/proc/$vt_pid/status"; }
over_idle() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; printf "%+.1f MiB%s", d, (d > 32 ? "  <-- over 32 MiB" : "") }'; }
stop_driver() {
  exec 3>&-
  wait "$vt_pid" || true
  vt_pid=''
  rm -f "$work/vt.stdin" "$work/vt.out"
}

status=0
for limit in $limits; do
  start_driver "$work" sh -c 'ulimit -n "$1" && exec "$2" "$3"' sh "$limit" "$driver" "$work/share"
  sleep 1
  idle=$(rss_mib)
  echo "descriptor limit $limit: idle ${idle} MiB"
  for bytes in 0 "$header"; do
    what=$([ "$bytes" = 0 ] && echo "silent" || echo "with ${bytes} B of unfinished header")
    printf '  %s connections %s: ' "$connections" "$what"
    python3 "$repo/bench/flood.py" --port "$vt_port" --pid "$vt_pid" --connections "$connections" \
      --header-bytes "$bytes" || status=1
    sleep "$settle"
    after=$(rss_mib)
    echo "    after the flood: ${after} MiB ($(over_idle "$after" "$idle") over idle)"
    awk -v a="$after" -v b="$idle" 'BEGIN { exit !(a - b > 32) }' && status=1
  done
  stop_driver
done

start_driver "$work" "$driver" "$work/share"
curl -s -o /dev/null --max-time 30 "http://127.0.0.1:$vt_port/many/"
sleep "$settle"
idle=$(rss_mib)
timeout $((wrk_seconds + 60)) wrk -t4 -c64 -d"${wrk_seconds}s" "http://127.0.0.1:$vt_port/many/" >"$work/wrk.out" &
wrk_pid=$!
sleep $((wrk_seconds / 2))
during=$(rss_mib)
wait "$wrk_pid" || true
sleep "$settle"
after=$(rss_mib)
echo "wrk ${wrk_seconds}s on a ${entries}-entry listing: $(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out") requests/s;" \
  "RSS idle ${idle} MiB, during ${during} MiB, after ${after} MiB ($(over_idle "$after" "$idle") over idle)"
awk -v a="$after" -v b="$idle" 'BEGIN { exit !(a - b > 32) }' && status=1
stop_driver
exit "$status"
