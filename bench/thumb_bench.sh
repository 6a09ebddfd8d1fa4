#!/usr/bin/env bash
# Thumbnail of a 12-megapixel JPEG (4000 x 3000) through vantorel-serve-folder against Debian's
# vipsthumbnail, and the cache hit that follows:
#   (a) cold: the first request for the picture, then more misses (each with another box size, so
#       each decodes the whole picture again); goal: within 2x vipsthumbnail for the same box
#   (b) cache hit: curl's time_total over many requests on one connection, and wrk's latency;
#       goal: under 1 ms
#   (c) the server's peak resident memory (VmHWM) after all of it
#   (d) busy: a normal picture (1000 x 750 PNG) asked while 8, then 40, requests for a large one
#       decode (an 11,000 x 11,000 RGBA PNG: about 0.5 MB on disk, 484 MB decoded, so one at a
#       time fits the 512 MiB budget); goal: the normal one within 1 s, every large one 200
# Loopback only; the trap ends the server. vipsthumbnail comes from libvips-tools, installed here
# with apt-get when missing (as root).
#
# Usage: bench/thumb_bench.sh [BUILD_DIR]   (default build/h-thumb-rel, an optimised build:
#        cmake -S . -B build/h-thumb-rel -G Ninja -DCMAKE_BUILD_TYPE=Release &&
#        cmake --build build/h-thumb-rel --target vantorel-serve-folder)
# Knobs: BOX=320 COLD_RUNS=5 HIT_REQUESTS=2000 WRK_DURATION=5s PARTS="cold busy" LARGE_COUNTS="8 40"
#        LARGE_SIDE=11000 (PARTS=busy runs (d) alone and needs no vipsthumbnail)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$repo/build/h-thumb-rel}
need_driver "$build_dir"
box=${BOX:-320}
cold_runs=${COLD_RUNS:-5}
hit_requests=${HIT_REQUESTS:-2000}
wrk_duration=${WRK_DURATION:-5s}
parts=${PARTS:-cold busy}
large_counts=${LARGE_COUNTS:-8 40}
large_side=${LARGE_SIDE:-11000}

need_tools curl awk python3
if [[ $parts == *cold* ]] && ! command -v vipsthumbnail >/dev/null; then
  [ "$(id -u)" = 0 ] || { log "vipsthumbnail missing: apt-get install libvips-tools"; exit 1; }
  log "installing libvips-tools for vipsthumbnail ..."
  apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libvips-tools >/dev/null
fi

work=$(mktemp -d /tmp/vt-thumb-bench.XXXXXX)
vt_pid=''
cleanup() {
  if [ -n "$vt_pid" ]; then kill "$vt_pid" 2>/dev/null || true; wait "$vt_pid" 2>/dev/null || true; fi
  exec 3>&- || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now_ns() { date +%s%N; }
median() { sort -g | awk '{v[NR]=$1} END {if (NR==0) print 0; else if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }

time_ms() { curl -s -o "$work/out.jpg" -w '%{http_code} %{time_total}\n' "$1" | awk '{ if ($1 != 200) exit 1; printf "%.2f", $2 * 1000 }'; }

# --- (d) busy: a normal thumbnail while large pictures decode ----------------------------------
# Both pictures are written here as PNGs, zlib row by row: all-zero rows shrink about 1000 to 1.
write_pngs() {
  python3 - "$1" "$large_side" <<'PY'
import os, struct, sys, zlib
def png(path, width, height, colour, row):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    z = zlib.compressobj(9)
    idat = b''.join(z.compress(b'\0' + row()) for _ in range(height)) + z.flush()
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, colour, 0, 0, 0)))
        f.write(chunk(b'IDAT', idat) + chunk(b'IEND', b''))
side = int(sys.argv[2])
zero_row = bytes(side * 4)
png(sys.argv[1] + '/large.png', side, side, 6, lambda: zero_row)
png(sys.argv[1] + '/normal.png', 1000, 750, 2, lambda: os.urandom(3000))
PY
}

busy_part() {
  local dir=$work/busy
  mkdir -p "$dir/share"
  log "writing the large and the normal picture ..."
  write_pngs "$dir/share"
  start_driver "$dir" "$driver" "$dir/share"
  local base=http://127.0.0.1:$vt_port n i t0 t1 normal_ms ok
  echo "busy: large.png $(stat -c %s "$dir/share/large.png") bytes ($large_side x $large_side RGBA), normal.png 1000 x 750"
  for n in $large_counts; do
    local pids=()
    t0=$(now_ns)
    for i in $(seq "$n"); do
      curl -s -o /dev/null -w '%{http_code}\n' --max-time 900 "$base/__thumb?path=large.png&w=$((63 + n + i))" \
        >"$dir/large-$n-$i" &
      pids+=($!)
    done
    sleep 1  # the large ones are asked and the first decodes
    normal_ms=$(time_ms "$base/__thumb?path=normal.png&w=$((100 + n))")
    wait "${pids[@]}"
    t1=$(now_ns)
    ok=$(cat "$dir"/large-"$n"-* | grep -c '^200$' || true)
    echo "busy, $n large: normal thumbnail $normal_ms ms (goal < 1000 ms: $(verdict "$normal_ms" 1000));" \
      "all large answered after $(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.1f", (b - a) / 1e9}') s, $ok of $n with 200"
  done
  kill "$vt_pid" 2>/dev/null || true
  wait "$vt_pid" 2>/dev/null || true
  vt_pid=''
  exec 3>&-
}

verdict() { awk -v v="$1" -v goal="$2" 'BEGIN {print (v <= goal) ? "meets goal" : "MISSES goal"}'; }
if [[ $parts == *busy* ]]; then busy_part; fi
[[ $parts == *cold* ]] || exit 0

# --- the picture: smoothed noise in three bands looks like a photograph to a JPEG coder -------
share=$work/share
mkdir -p "$share"
log "making the 4000 x 3000 JPEG ..."
for band in r g b; do
  vips gaussnoise "$work/$band.v" 4000 3000 --mean 128 --sigma 60
done
vips bandjoin "$work/r.v $work/g.v $work/b.v" "$work/rgb.v"
vips gaussblur "$work/rgb.v" "$work/soft.v" 1.2
vips cast "$work/soft.v" "$work/u8.v" uchar
vips jpegsave "$work/u8.v" "$share/photo.jpg" --Q 90
rm -f "$work"/*.v
photo_bytes=$(stat -c %s "$share/photo.jpg")

# --- vipsthumbnail: same box, quality 82, fresh process each run -------------------------------
vips_ms=()
for _ in $(seq "$cold_runs"); do
  t0=$(now_ns)
  vipsthumbnail "$share/photo.jpg" --size "${box}x${box}" -o "$work/vips-thumb.jpg[Q=82]"
  t1=$(now_ns)
  vips_ms+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", (b - a) / 1e6}')")
done
vips_median=$(printf '%s\n' "${vips_ms[@]}" | median)

# --- vantorel: standard input is a FIFO held open by fd 3, so it also ends with this shell -------
start_driver "$work" "$driver" "$share"
port=$vt_port
base=http://127.0.0.1:$port

# (a) The first request is the cold one; later misses use other box sizes (other cache keys).
first_ms=$(time_ms "$base/__thumb?path=photo.jpg&w=$box")
miss_ms=()
for i in $(seq "$cold_runs"); do
  miss_ms+=("$(time_ms "$base/__thumb?path=photo.jpg&w=$((box + i))")")
done
miss_median=$(printf '%s\n' "${miss_ms[@]}" | median)

# (b) Cache hits: one curl process, one kept-alive connection, many requests.
hit_url="$base/__thumb?path=photo.jpg&w=$box"
args=()
for _ in $(seq "$hit_requests"); do args+=(-o /dev/null "$hit_url"); done  # -o holds for one URL only
curl -s -w '%{time_total}\n' "${args[@]}" >"$work/hits.txt"
hit_median_ms=$(awk '{printf "%.4f\n", $1 * 1000}' "$work/hits.txt" | median)
hit_p99_ms=$(awk '{printf "%.4f\n", $1 * 1000}' "$work/hits.txt" | sort -g | awk '{v[NR]=$1} END {print v[int(NR*0.99)]}')
wrk_line='(wrk not installed)'
if command -v wrk >/dev/null; then
  wrk -t1 -c1 -d"$wrk_duration" --latency "$hit_url" >"$work/wrk.txt"
  wrk_line=$(awk '/Latency/ && !done {print "latency avg " $2 ", stdev " $3; done=1} /Requests\/sec/ {print "requests/s " $2}' "$work/wrk.txt" | paste -sd ';' -)
fi

# (c) Peak and current resident memory of the server.
hwm=$(awk '/VmHWM/ {print $2 " " $3}' "/proc/$vt_pid/status")
rss=$(awk '/VmRSS/ {print $2 " " $3}' "/proc/$vt_pid/status")

ratio=$(awk -v a="$first_ms" -v b="$vips_median" 'BEGIN {printf "%.2f", a / b}')
miss_ratio=$(awk -v a="$miss_median" -v b="$vips_median" 'BEGIN {printf "%.2f", a / b}')
cat <<EOF
picture: 4000 x 3000 JPEG, $photo_bytes bytes; box $box
vipsthumbnail (process per run), median of $cold_runs: $vips_median ms   [${vips_ms[*]}]
vantorel cold, first request:      $first_ms ms  (${ratio}x vipsthumbnail; goal <= 2x: $(verdict "$ratio" 2))
vantorel misses, median of $cold_runs:      $miss_median ms  (${miss_ratio}x)   [${miss_ms[*]}]
vantorel cache hit, curl x $hit_requests:   median $hit_median_ms ms, p99 $hit_p99_ms ms (goal < 1 ms: $(verdict "$hit_median_ms" 1))
vantorel cache hit, wrk -c1 $wrk_duration:  $wrk_line
vantorel memory: VmHWM $hwm, VmRSS $rss
EOF
