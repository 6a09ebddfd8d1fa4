#!/usr/bin/env bash
# Resident memory of vantorel-serve-folder around parallel downloads: idle, the peak while
# PARALLEL clients each fetch a 100 MiB file (VmHWM), and VmRSS a moment after they finished;
# then one 1 GiB download with its own peak, which should stay flat. Loopback only; every
# download is bounded in time. Goals: peak under 64 MiB, after within 10 MiB of idle.
#
# Usage: bench/download_memory.sh [BUILD_DIR]   (default build/release)
# Knobs: PARALLEL=64 SETTLE=2 (seconds to wait before the after-figure)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$repo/build/release}
need_driver "$build_dir"
parallel=${PARALLEL:-64}
settle=${SETTLE:-2}
command -v curl >/dev/null || { echo "missing tool: curl" >&2; exit 1; }

work=$(mktemp -d /tmp/vt-memory-bench.XXXXXX)
end_driver_on_exit "$work"
mkdir -p "$work/share"
log "writing a 100 MiB and a 1 GiB file ..."
head -c $((100 * 1024 * 1024)) /dev/urandom >"$work/share/100m.bin"
dd if=/dev/zero of="$work/share/1g.bin" bs=1M count=1024 status=none
start_driver "$work" "$driver" "$work/share"
base=http://127.0.0.1:$vt_port

status_kib() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$vt_pid/status"; }
mib() { awk -v v="$1" 'BEGIN { printf "%.1f", v / 1024 }'; }

curl -s -o /dev/null --max-time 30 "$base/"   # one request first: threads and pools exist
idle=$(status_kib VmRSS)

log "$parallel parallel downloads of 100 MiB ..."
pids=()
started=$(date +%s.%N)
for i in $(seq "$parallel"); do
  curl -s -o /dev/null --max-time 300 -w '%{http_code} %{size_download}\n' "$base/100m.bin" >"$work/dl.$i" &
  pids+=($!)
done
wait "${pids[@]}"
elapsed=$(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }')
bad=$(cat "$work"/dl.* | grep -cv "^200 $((100 * 1024 * 1024))\$" || true)
peak=$(status_kib VmHWM)
sleep "$settle"
after=$(status_kib VmRSS)

log "one 1 GiB download ..."
before_big=$(status_kib VmRSS)
max_big=$before_big
curl -s -o /dev/null --max-time 300 "$base/1g.bin" &
curl_pid=$!
while kill -0 "$curl_pid" 2>/dev/null; do
  now=$(status_kib VmRSS)
  ((now > max_big)) && max_big=$now
  sleep 0.05
done
wait "$curl_pid"

printf '%-44s %10s\n' "resident memory, MiB" ""
printf '%-44s %10s\n' "idle (VmRSS)" "$(mib "$idle")"
printf '%-44s %10s   goal < 64\n' "peak, $parallel x 100 MiB in parallel (VmHWM)" "$(mib "$peak")"
printf '%-44s %10s   goal <= idle + 10\n' "after, ${settle} s later (VmRSS)" "$(mib "$after")"
printf '%-44s %10s\n' "1 GiB download: VmRSS before -> highest" "$(mib "$before_big") -> $(mib "$max_big")"
echo "$parallel downloads took $elapsed s ($(awk -v n="$parallel" -v t="$elapsed" 'BEGIN { printf "%.0f", n * 100 / t }') MiB/s in all); failed or short: $bad"
