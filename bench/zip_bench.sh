#!/usr/bin/env bash
# Folder archive speed: a 1,000-file, 500 MB folder packed by vantorel-serve-folder --zip (fetched
# with curl over loopback, build and transfer included) against the parallel archiver
# `7z a -tzip -mx=5 -mmt=$(nproc)` and `zip -r -6` of the same folder, in one run, plus the
# server's peak resident memory (VmHWM). Goal: at least 1x 7z's speed.
# Two thirds of the files are text-like (compressible), one third random bytes (like photos).
#
# Usage: bench/zip_bench.sh [BUILD_DIR]   (default build/dev, an optimised build)
#   build it: cmake --preset dev && cmake --build --preset dev --target vantorel-serve-folder
# Knobs: RUNS=3 (best of) FILES=1000 TOTAL_MB=500
set -euo pipefail
. "$(dirname "$0")/lib.sh"

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$repo/build/dev}
need_driver "$build_dir"
runs=${RUNS:-3}
files=${FILES:-1000}
total_mb=${TOTAL_MB:-500}

seven=$(command -v 7zz || command -v 7z || true)
[ -n "$seven" ] || { echo "missing tool: 7zz or 7z" >&2; exit 1; }
need_tools zip unzip curl python3 bc
if [ ! -x "$driver" ]; then
  echo "no driver at $driver; build it:" >&2
  echo "  cmake --preset dev && cmake --build --preset dev --target vantorel-serve-folder" >&2
  exit 1
fi

work=$(mktemp -d /tmp/vt-zip-bench.XXXXXX)
end_driver_on_exit "$work"

# --- the folder ------------------------------------------------------------------------------
share=$work/share
log "writing $files files, $total_mb MB ..."
python3 - "$share" "$files" "$((total_mb * 1024 * 1024))" <<'EOF'
import os, random, sys
root, count, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(1108)
words = []
for top in ("/usr/share/common-licenses", "/usr/include"):
    for base, _, names in os.walk(top):
        for n in names:
            try:
                with open(os.path.join(base, n), "rb") as f:
                    words.extend(f.read().split())
            except OSError:
                pass
        if len(words) > 400000:
            break
words = words or [b"lorem", b"ipsum", b"dolor", b"sit", b"amet"]
corpus = b" ".join(rng.choice(words) for _ in range(700000))
per = total // count
for i in range(count):
    sub = os.path.join(root, f"dir{i % 10:02d}", f"sub{i % 7}")
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, f"file-{i:04d}.dat"), "wb") as f:
        if i % 3 == 0:
            f.write(rng.randbytes(per))
            continue
        out, left = [], per
        while left > 0:
            at = rng.randrange(len(corpus) - 65536)
            n = min(left, rng.randrange(2048, 65536))
            out.append(corpus[at:at + n])
            left -= n
        f.write(b"".join(out))
EOF
content_bytes=$(du -sb "$share" | cut -f1)

now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | head -n1; }

# --- zip -r -6 --------------------------------------------------------------------------------
zip_times=()
for _ in $(seq "$runs"); do
  rm -f "$work/ref.zip"
  start=$(now)
  (cd "$share" && zip -q -r -6 "$work/ref.zip" .)
  zip_times+=("$(echo "$(now) - $start" | bc)")
done
zip_size=$(stat -c %s "$work/ref.zip")

# --- 7z a -tzip -mx=5 on every core -------------------------------------------------------------
seven_times=()
for _ in $(seq "$runs"); do
  rm -f "$work/ref7.zip"
  start=$(now)
  (cd "$share" && "$seven" a -bd -bso0 -bsp0 -tzip -mx=5 -mmt="$(nproc)" "$work/ref7.zip" . >/dev/null)
  seven_times+=("$(echo "$(now) - $start" | bc)")
done
seven_size=$(stat -c %s "$work/ref7.zip")

# --- vantorel: its standard input is a FIFO held open by fd 3, so it also ends with this shell
mkdir -p "$work/tmp"
start_driver "$work" env TMPDIR="$work/tmp" "$driver" "$share" --zip

vt_times=()
for _ in $(seq "$runs"); do
  rm -f "$work/vt.zip"
  start=$(now)
  code=$(curl -s --max-time 600 -o "$work/vt.zip" -w '%{http_code}' "http://127.0.0.1:$vt_port/__zip")
  vt_times+=("$(echo "$(now) - $start" | bc)")
  [ "$code" = 200 ] || { log "vantorel answered $code"; exit 1; }
done
vt_hwm_kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$vt_pid/status")
vt_size=$(stat -c %s "$work/vt.zip")
unzip -tq "$work/vt.zip" >/dev/null || { log "unzip -t refused the archive"; exit 1; }
sleep 0.5
leftovers=$(find "$work/tmp" -maxdepth 1 -name 'vantorel-zip-*' | wc -l)

zip_best=$(best "${zip_times[@]}")
seven_best=$(best "${seven_times[@]}")
vt_best=$(best "${vt_times[@]}")
ratio=$(echo "scale=2; $zip_best / $vt_best" | bc)
seven_ratio=$(echo "scale=2; $seven_best / $vt_best" | bc)
mb() { echo "scale=1; $1 / 1048576" | bc; }

printf '\nfolder: %s files, %s MB of content; best of %s runs; %s cores, load %s\n' \
  "$files" "$(mb "$content_bytes")" "$runs" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %10s %12s %14s\n' "" "seconds" "archive MB" "MB/s content"
printf '%-28s %10.2f %12s %14.1f\n' "zip -r -6" "$zip_best" "$(mb "$zip_size")" \
  "$(echo "$content_bytes / 1048576 / $zip_best" | bc -l)"
printf '%-28s %10.2f %12s %14.1f\n' "7z -tzip -mx=5 -mmt=$(nproc)" "$seven_best" "$(mb "$seven_size")" \
  "$(echo "$content_bytes / 1048576 / $seven_best" | bc -l)"
printf '%-28s %10.2f %12s %14.1f\n' "vantorel /__zip (curl)" "$vt_best" "$(mb "$vt_size")" \
  "$(echo "$content_bytes / 1048576 / $vt_best" | bc -l)"
printf 'speed vs 7z: %sx (goal >= 1x)   vs zip: %sx\n' "$seven_ratio" "$ratio"
printf 'server peak resident (VmHWM): %s MB   temp folders left: %s\n' \
  "$(echo "scale=1; $vt_hwm_kb / 1024" | bc)" "$leftovers"
