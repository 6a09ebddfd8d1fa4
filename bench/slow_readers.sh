#!/usr/bin/env bash
# Many slow downloads at once: READERS clients each ask for a large file and then take 1 KiB a
# second. Prints the driver's resident memory while they hang on and its peak (VmHWM), which the
# server's buffer budget (256 MiB) bounds however many readers there are.
# Loopback only; bounded in time (HOLD seconds); the trap ends the driver and the clients.
#
# Usage: bench/slow_readers.sh [BUILD_DIR]   (default build/dev)
# Knobs: READERS=1000 HOLD=12
set -euo pipefail
. "$(dirname "$0")/lib.sh"

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$repo/build/dev}
need_driver "$build_dir"
readers=${READERS:-1000}
hold=${HOLD:-12}

work=$(mktemp -d /tmp/vt-slow.XXXXXX)
vt_pid=''
trap '[ -n "$vt_pid" ] && kill "$vt_pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/share"
truncate -s 1G "$work/share/big.bin"  # sparse: reading it costs no disk
start_driver "$work" "$driver" "$work/share"

python3 - "$vt_port" "$readers" "$vt_pid" "$hold" <<'PY'
import socket, sys, time
port, readers, pid, hold = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4])

def memory():
    fields = dict(line.split(':', 1) for line in open(f'/proc/{pid}/status'))
    return {k: int(fields[k].split()[0]) // 1024 for k in ('VmRSS', 'VmHWM')}

clients = []
for _ in range(readers):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 * 1024)
    s.connect(('127.0.0.1', port))
    s.sendall(b'GET /big.bin HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n')
    s.setblocking(False)
    clients.append(s)
print(f'{readers} readers connected; memory in MiB:', memory(), flush=True)
for second in range(hold):
    for s in clients:
        try:
            s.recv(1024)
        except BlockingIOError:
            pass
    time.sleep(1)
    print(f't={second + 1:2d}s', memory(), flush=True)
print('peak resident memory (VmHWM):', memory()['VmHWM'], 'MiB')
PY
