#!/usr/bin/env bash
# Soak: one vantorel-serve-folder (access code, ZIPs and uploads on) under mixed load for a while
# (bench/soak.py: 256 keep-alive connections, slow readers, cut-off uploads), then checks that the
# server stops cleanly and leaves no partial upload (.vtupload-*.part) and no vantorel-zip-* folder.
# Prints the status counts per kind, the server's descriptors and memory per minute, and exits 1
# when anything unexpected was seen. Loopback only; bounded in time; the trap ends the server.
#
# Usage: bench/soak.sh [SECONDS] [BUILD_DIR]   (default 600 s and build/dev, an optimised build)
# Knobs: SOAK_CONNECTIONS=256 SOAK_SLOW_READERS=8 SOAK_ARGS="more bench/soak.py flags" SOAK_HOLD (below)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
build_dir=${2:-$repo/build/dev}
need_driver "$build_dir"
command -v python3 >/dev/null || { echo "missing python3 (scripts/install-deps installs it)" >&2; exit 1; }

work=$(mktemp -d /tmp/vt-soak.XXXXXX)
vt_pid=''
end_driver_on_exit "$work"
# --- the shared folder: a big file for ranges and slow readers, small files, pictures (one of
# them broken), a folder to pack -------------------------------------------------------------
share=$work/share
mkdir -p "$share/small" "$share/pictures" "$share/zipme/inner" "$work/tmp"
head -c $((16 * 1024 * 1024)) /dev/urandom >"$share/big.bin"
python3 - "$share" <<'EOF'
import os, random, struct, sys, zlib
share = sys.argv[1]
rng = random.Random(3)
for i in range(40):
    with open(f"{share}/small/file-{i:02d}.txt", "wb") as f:
        f.write(bytes(rng.randrange(32, 127) for _ in range(rng.randrange(0, 16384))))

def png(path, width, height, shift):
    row = bytes((x * 5 + shift) & 255 for x in range(width * 3))
    raw = b"".join(b"\0" + row[y % 97:] + row[:y % 97] for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))

for i, (w, h) in enumerate([(320, 240), (640, 480), (800, 600), (1024, 768), (1600, 1200), (1200, 1600),
                            (97, 3001), (2000, 1000)]):
    png(f"{share}/pictures/p{i}.png", w, h, i * 31)
with open(f"{share}/pictures/broken.png", "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + os.urandom(2000))
for i in range(30):
    data = os.urandom(65536) if i % 3 == 0 else (f"line {i}\n" * 20000).encode()
    with open(f"{share}/zipme/{'inner/' if i % 4 == 0 else ''}part-{i:02d}.dat", "wb") as f:
        f.write(data)
EOF

# --- the server: its own temporary folder, so its ZIP folders are the only ones there ---------
code=$(printf '%06d' $((RANDOM % 1000000)))
TMPDIR=$work/tmp start_driver "$work" "$driver" "$share" --code "$code" --zip --uploads
log "soak: server pid $vt_pid on port $vt_port, ${seconds}s of load ..."

status=0
python3 "$repo/bench/soak.py" --port "$vt_port" --pid "$vt_pid" --code "$code" --share "$share" \
  --seconds "$seconds" --connections "${SOAK_CONNECTIONS:-256}" --slow-readers "${SOAK_SLOW_READERS:-8}" \
  ${SOAK_ARGS:-} || status=1

# --- leftovers: while running only the chunked uploads left open on purpose hold a part file;
# after a clean stop none may remain, nor a marker of a reserved name, nor an empty file under a
# visitor's name (every upload the soak stores has at least one byte), and no ZIP folder ---------
count_parts() { find "$share" -name '.vtupload-*.part' | wc -l; }
list_debris() { find "$share/_uploads" \( -name '.vtupload-*' -o -type f -empty \) 2>/dev/null; }
count_zip_dirs() { find "$work/tmp" -maxdepth 1 -name 'vantorel-zip-*' | wc -l; }
# SOAK_HOLD=SECONDS: show what the server's descriptors are, wait, and show its sockets' states.
if [ -n "${SOAK_HOLD:-}" ]; then
  ls -l "/proc/$vt_pid/fd" | awk 'NR > 1 {print $NF}' | sed 's/[0-9]*]$//' | sort | uniq -c
  sleep "$SOAK_HOLD"
  ss -tanp | grep "pid=$vt_pid," | awk '{print $1}' | sort | uniq -c
fi
echo
echo "part files while running: $(count_parts) (open chunked uploads hold one each)"
echo "ZIP folders while running: $(count_zip_dirs)"
exec 3>&-  # closing the driver's standard input stops it
for _ in $(seq 300); do kill -0 "$vt_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$vt_pid" 2>/dev/null; then
  echo "FAIL: the server did not stop within 30 s"
  status=1
else
  wait "$vt_pid" && echo "server stopped cleanly" || { echo "FAIL: the server exited with $?"; status=1; }
fi
vt_pid=''
debris=$(list_debris | wc -l) zips=$(count_zip_dirs)
echo "upload leftovers after stop (part files, markers, empty reserved files): $debris"
echo "ZIP folders after stop: $zips"
if [ "$debris" != 0 ] || [ "$zips" != 0 ]; then
  list_debris | head -5
  status=1
fi
grep -v '^$' "$work/vt.err" | tail -5 | sed 's/^/server stderr: /' || true
[ "$status" = 0 ] && echo "SOAK PASSED" || echo "SOAK FOUND PROBLEMS"
exit "$status"
