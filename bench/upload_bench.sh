#!/usr/bin/env bash
# Uploads one 1 GiB file to vantorel-serve-folder --uploads, in one request (/__upload) and in
# 4 MiB chunks (/__upload-chunk, the browser's piece size), against `cp` of the same file, in one
# run; prints rates, ratios (goal: one request >= 0.9x cp) and the server's peak resident memory.
# Loopback only; bounded in time; the trap ends the server and removes the files.
#
# Usage: bench/upload_bench.sh [BUILD_DIR]   (default build/dev, an optimised build)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$repo/build/dev}
driver=$build_dir/src/devtools/vantorel-serve-folder
[ -x "$driver" ] || { echo "no driver at $driver" >&2; exit 1; }
size_mb=${SIZE_MB:-1024}

work=$(mktemp -d /tmp/vt-upload-bench.XXXXXX)
pid=''
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/share" "$work/copy"
src=$work/source.bin
head -c $((size_mb * 1024 * 1024)) /dev/urandom > "$src"
bytes=$(stat -c %s "$src")
cat "$src" > /dev/null  # warm the page cache for every contender alike

now() { date +%s.%N; }
rate() { python3 -c "print(f'{$bytes / 1048576 / ($2 - $1):.0f}')"; }

t0=$(now); cp "$src" "$work/copy/source.bin"; sync -f "$work/copy/source.bin" 2>/dev/null || true; t1=$(now)
cp_rate=$(rate "$t0" "$t1")
rm -f "$work/copy/source.bin"

coproc SERVER { exec "$driver" "$work/share" --uploads; }
pid=$SERVER_PID
read -r -t 10 port <&"${SERVER[0]}"
base=http://127.0.0.1:$port

t0=$(now)
# -T streams the file (--data-binary would load it whole into curl's memory first).
curl -sS --max-time 300 -o /dev/null -H "Origin: $base" -H "Content-Type: application/octet-stream" \
  -X POST -T "$src" "$base/__upload?name=one.bin"
t1=$(now)
one_rate=$(rate "$t0" "$t1")

piece=$((4 * 1024 * 1024))
id=bench-$RANDOM$RANDOM
t0=$(now)
for ((offset = 0; offset < bytes; offset += piece)); do
  dd if="$src" bs="$piece" skip=$((offset / piece)) count=1 status=none |
    curl -sS --max-time 60 -o /dev/null -H "Origin: $base" -H "Content-Type: application/octet-stream" \
      --data-binary @- "$base/__upload-chunk?name=chunks.bin&uploadId=$id&offset=$offset&total=$bytes"
done
t1=$(now)
chunk_rate=$(rate "$t0" "$t1")
hwm=$(awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$pid/status")

cmp -s "$src" "$work/share/_uploads/one.bin" || { echo "one-request upload differs from the source" >&2; exit 1; }
cmp -s "$src" "$work/share/_uploads/chunks.bin" || { echo "chunked upload differs from the source" >&2; exit 1; }

printf '%-34s %10s %8s\n' "measurement ($size_mb MiB)" "MiB/s" "x cp"
printf '%-34s %10s %8s\n' "cp" "$cp_rate" "1.00"
printf '%-34s %10s %8s   goal >= 0.9\n' "upload, one request" "$one_rate" "$(python3 -c "print(f'{$one_rate/$cp_rate:.2f}')")"
printf '%-34s %10s %8s\n' "upload, 4 MiB chunks (curl each)" "$chunk_rate" "$(python3 -c "print(f'{$chunk_rate/$cp_rate:.2f}')")"
printf '%-34s %10s\n' "server peak resident memory (MiB)" "$hwm"
