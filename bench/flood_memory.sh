#!/usr/bin/env bash
# Floods of connections that hold the server without finishing, and the memory they leave behind.
# The whole run is in a private network namespace of its own (unshare -rn), where 10.77.0.0/16
# is this machine's too: LAN visitors come from as many of those addresses as they need.
# For each descriptor limit and access code, one vantorel-serve-folder (uploads and archives on,
# listening on every address) is started under that limit and flooded (bench/flood.py) from each
# origin with each kind of flood:
#   silent    FLOOD_CONNECTIONS connections that send nothing
#   header    as many that each send FLOOD_HEADER bytes of a header that never ends
#   stalled   1,000 GETs and 1,000 uploads whose header is whole and whose body never comes
#   trickle   the same, each sending a body byte every FLOOD_TRICKLE seconds
#   downloads 700 downloads that stop reading
#   mix       half the silent and half the header flood, 500 of each stalled and trickling
#             kind, and the 700 downloads
#   slowup    FLOOD_SLOW uploads whose bodies move at 1,200 bytes a second, just above the
#             pacing rate; a 64 MiB upload at full speed goes through them
#   slowread  400 downloads that read 4 KiB every 5 s, below the pacing rate, held 25 s: the
#             bytes a reader acknowledges earn it up to 20 s
# and the measures of flood.py --kind (each at most a minute; counts scale with the limit, the
# figures at 1,024 given):
#   fdburst      bursts of 20 browser requests over every route with 0-30 descriptors left
#                beside idle connections: answers against closes without a status line
#   linestraddle 2 headers whose lines end 2 bytes into each of the server's reads, for 10 s:
#                the memory they take (goal: within 64 MiB) and whether they are answered 431
#   hdrtrickle   921 headers trickling at 1 B/s (18,000 at 20,000); browsers with 6 KiB of cookies
#   chunkwait    120 pieces of chunked uploads waiting for a piece of theirs still arriving
#   deepreader   a download read at 16 KiB/s through a deep buffer among 98 moving uploads while
#                32 visitors come: it must arrive whole
#   slowzip      two archives read at 512 B/s (below the pacing floor), then new archive
#                requests: answered 200 (a permit passed on) or 503 with retry-after
#   movingup     98 uploads at 1.1-3 KiB/s (1,914 at 20,000)
#   Among each, a 64 MiB download, a 32 MiB upload and a 32 MiB upload in pieces go at full
#   speed, checked by hash.
# Origins: loopback (as the tunnel brings visitors, no cf-connecting-ip), tunnel (loopback, each
# connection with its own cf-connecting-ip), lan (each 64 connections from another address).
# Printed per flood: how many the client held, the server's descriptors and resident memory while
# they are held, how long new visitors waited for their reply and its status (goal: every one
# within 1 s), how the transfers that run through the flood fared, and the memory once the flood
# is gone (goal: within 32 MiB of idle), also after every flood of a server. The same figures go
# to FLOOD_JSON, one JSON object a line. Then WRK_SECONDS of wrk on a
# LISTING_ENTRIES-entry listing, with the memory idle, during and after. Every step is bounded
# in time.
#
# Usage: bench/flood_memory.sh [BUILD_DIR]   (default build/release)
# Knobs: FLOOD_LIMITS="1024 20000" FLOOD_CODES="none 123456" FLOOD_ORIGINS="loopback tunnel lan"
#        KINDS (or FLOOD_KINDS)="silent header stalled trickle downloads mix slowup slowread fdburst
#        linestraddle hdrtrickle chunkwait deepreader slowzip movingup" FLOOD_CONNECTIONS=20000
#        FLOOD_JSON=BUILD_DIR/flood.jsonl
#        FLOOD_SLOW=1000
#        FLOOD_HEADER=60000 FLOOD_TRICKLE=2 LISTING_ENTRIES=10000 WRK_SECONDS=10
#        SETTLE=5 (seconds of quiet before the after-figure; the server gives memory back after
#        2 s of quiet)
set -euo pipefail
if [ -z "${VT_FLOOD_NETNS:-}" ]; then
  command -v unshare >/dev/null || { echo "missing tool: unshare" >&2; exit 1; }
  VT_FLOOD_NETNS=1 exec unshare -rn "$0" "$@"
fi
ip link set lo up
ip route add local 10.77.0.0/16 dev lo

. "$(dirname "$0")/lib.sh"

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$repo/build/release}
need_driver "$build_dir"
need_tools python3 wrk
limits=${FLOOD_LIMITS:-1024 20000}
codes=${FLOOD_CODES:-none 123456}
origins=${FLOOD_ORIGINS:-loopback tunnel lan}
measures="fdburst linestraddle hdrtrickle chunkwait deepreader slowzip movingup"
kinds=${KINDS:-${FLOOD_KINDS:-silent header stalled trickle downloads mix slowup slowread $measures}}
json=${FLOOD_JSON:-$build_dir/flood.jsonl}
slow=${FLOOD_SLOW:-1000}
connections=${FLOOD_CONNECTIONS:-20000}
header=${FLOOD_HEADER:-60000}
trickle=${FLOOD_TRICKLE:-2}
entries=${LISTING_ENTRIES:-10000}
wrk_seconds=${WRK_SECONDS:-10}
settle=${SETTLE:-5}

work=$(mktemp -d /tmp/vt-flood-bench.XXXXXX)
end_driver_on_exit "$work"
mkdir -p "$work/share/many" "$work/share/docs" "$work/share/zipme"
printf hello >"$work/share/a.txt"
# Random bytes: a transfer checked by hash then shows a piece lost or moved, and an archive of
# them is as large as they are.
head -c $((64 << 20)) /dev/urandom >"$work/share/big.bin"
for i in 1 2 3; do head -c $((8 << 20)) /dev/urandom >"$work/share/zipme/part-$i.bin"; done
python3 - "$work/share" "$entries" <<'PY'
import struct, sys, zlib
share, entries = sys.argv[1], int(sys.argv[2])
for i in range(entries):
    open(f"{share}/many/entry-{i:05d} report.txt", "w").write("x" * (i % 97))
for i in range(8):
    open(f"{share}/docs/note-{i}.txt", "w").write(f"note {i}\n" * 500)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
width, height = 1024, 768
rows = b"".join(b"\0" + bytes((x * 7 + y * 3) & 255 for x in range(width * 3)) for y in range(height))
with open(f"{share}/pic.png", "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY

mix_of() {
  case $1 in
    silent) echo "silent:$connections" ;;
    header) echo "header:$connections" ;;
    stalled) echo "stalled-get:1000,stalled-upload:1000" ;;
    trickle) echo "trickle-get:1000,trickle-upload:1000" ;;
    downloads) echo "slow-download:700" ;;
    mix) echo "silent:$((connections / 2)),header:$((connections / 2)),stalled-get:500,stalled-upload:500,trickle-get:500,trickle-upload:500,slow-download:700" ;;
    slowup) echo "slow-upload:$slow" ;;
    slowread) echo "slow-reader:400" ;;
    *) log "unknown flood kind: $1"; exit 1 ;;
  esac
}
is_measure() { [[ " $measures " == *" $1 "* ]]; }
# The flood.py options of a kind and the number of connections it may open (for the origin).
kind_args() {
  if is_measure "$1"; then
    echo "--kind $1"
    return
  fi
  local mix
  mix=$(mix_of "$1")
  echo "--mix $mix"
  [ "$1" = slowup ] && echo "--honest-upload 64"
  [ "$1" = slowread ] && echo "--hold 25"
  return 0
}
connections_of() { if is_measure "$1"; then echo "$2"; else total_of "$(mix_of "$1")"; fi; }
# The flood.py options that make connections come from an origin, for a flood of `total`.
origin_args() {
  case $1 in
    loopback) echo "--host 127.0.0.1" ;;
    tunnel) echo "--host 127.0.0.1 --forwarded distinct" ;;
    lan)
      local n=$(($2 / 64 + 16)) sources="" i
      for ((i = 0; i < n; i++)); do sources+="${sources:+,}10.77.$((1 + i / 250)).$((1 + i % 250))"; done
      echo "--host 10.77.0.1 --sources $sources" ;;
    *) log "unknown origin: $1"; exit 1 ;;
  esac
}
total_of() { tr ',' '\n' <<<"$1" | awk -F: '{ n += $2 } END { print n }'; }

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
  for code in $codes; do
    code_args=()
    [ "$code" = none ] || code_args=(--code "$code")
    start_driver "$work" sh -c 'ulimit -n "$1" && shift && exec "$@"' sh "$limit" "$driver" "$work/share" \
      --uploads --zip --bind-all "${code_args[@]}"
    sleep 1
    idle=$(rss_mib)
    echo "descriptor limit $limit, access code $code: idle ${idle} MiB"
    for origin in $origins; do
      for kind in $kinds; do
        printf '  %-9s %-12s ' "$origin" "$kind"
        is_measure "$kind" || printf '%s: ' "$(mix_of "$kind")"
        # shellcheck disable=SC2046  # the kind's and the origin's options are words
        timeout 600 python3 "$repo/bench/flood.py" --port "$vt_port" --pid "$vt_pid" $(kind_args "$kind") \
          --header-bytes "$header" --trickle "$trickle" --uploads "${code_args[@]}" --share "$work/share" \
          --settle "$settle" --json "$json" $(origin_args "$origin" "$(connections_of "$kind" "$limit")") || status=1
        after=$(rss_mib)
        echo "    after the flood: ${after} MiB ($(over_idle "$after" "$idle") over idle)"
        awk -v a="$after" -v b="$idle" 'BEGIN { exit !(a - b > 32) }' && status=1
      done
    done
    after=$(rss_mib)
    echo "  after every flood: ${after} MiB ($(over_idle "$after" "$idle") over idle)"
    printf '{"kind": "after every flood", "descriptor_limit": %s, "code": "%s", "rss_mib": {"idle": %s, "after": %s}}\n' \
      "$limit" "$code" "$idle" "$after" >>"$json"
    stop_driver
  done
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
echo "figures as JSON, one object a line: $json"
exit "$status"
