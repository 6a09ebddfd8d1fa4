# Shared by the benchmark scripts (sourced, not run).

# start_driver WORK COMMAND...: starts the driver with its standard input a FIFO held open by
# fd 3, so it also ends with the calling shell; sets vt_pid and vt_port.
start_driver() {
  local work=$1
  shift
  launch_driver 3 "$work" "$@"
  vt_pid=$launched_pid vt_port=$launched_port
}

# start_beside WORK COMMAND...: the same for a second build served beside the first (its files
# under WORK/beside, its input held by fd 4); sets beside_pid and beside_port.
start_beside() {
  local work=$1
  shift
  launch_driver 4 "$work/beside" "$@"
  beside_pid=$launched_pid beside_port=$launched_port
}

# launch_driver FD DIR COMMAND...: runs COMMAND with its standard input a FIFO in DIR that the
# shell holds open on descriptor FD; waits for the port it prints; sets launched_pid and
# launched_port.
launch_driver() {
  local fd=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  mkfifo "$dir/vt.stdin"
  eval "exec $fd<>\"\$dir/vt.stdin\""
  "$@" <"$dir/vt.stdin" 3>&- 4>&- >"$dir/vt.out" 2>"$dir/vt.err" &
  launched_pid=$!
  for _ in $(seq 200); do
    [ -s "$dir/vt.out" ] && break
    kill -0 "$launched_pid" 2>/dev/null || { cat "$dir/vt.err" >&2; exit 1; }
    sleep 0.05
  done
  launched_port=$(head -n1 "$dir/vt.out")
  [[ $launched_port =~ ^[0-9]+$ ]] || { echo "vantorel printed no port" >&2; exit 1; }
}

# end_driver_on_exit WORK: when the script ends (or is interrupted), ends the drivers that
# start_driver and start_beside started, if they still run, and removes WORK.
end_driver_on_exit() {
  vt_work=$1
  trap end_driver EXIT
  trap 'exit 130' INT TERM
}
end_driver() {
  local pid
  for pid in ${vt_pid:-} ${beside_pid:-}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  exec 3>&- 4>&- 2>/dev/null || true
  rm -rf "$vt_work"
}

log() { printf '%s\n' "$*" >&2; }

# need_driver BUILD_DIR: sets `driver` to that build's serving driver, or says how to build it.
need_driver() {
  driver_of "$1"
  driver=$found_driver
}

# need_beside: with BESIDE=BUILD_DIR set, sets `beside_driver` to that build's driver (another
# commit's build, measured in the same run as the first); else leaves it empty.
need_beside() {
  beside_driver=''
  [ -n "${BESIDE:-}" ] || return 0
  driver_of "$BESIDE"
  beside_driver=$found_driver
}

# driver_of BUILD_DIR: sets found_driver, or ends the script saying how to build it.
driver_of() {
  found_driver=$1/src/devtools/vantorel-serve-folder
  [ -x "$found_driver" ] && return
  local preset
  preset=$(basename "$1")
  log "no driver at $found_driver; build it: cmake --preset $preset && cmake --build --preset $preset --target vantorel-serve-folder"
  exit 1
}

# need_tools TOOL...: ends the script naming the first tool that is missing.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { log "missing tool: $tool (scripts/install-deps installs it)"; exit 1; }
  done
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# start_nginx WORK ROOT: Debian's nginx in the foreground with a private prefix and config under
# WORK, serving ROOT with autoindex on a free loopback port; sets nginx_pid and nginx_port.
# The caller ends it (kill "$nginx_pid").
start_nginx() {
  local work=$1 root=$2
  nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  mkdir -p "$work/nginx/logs"
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes ${NGINX_WORKERS:-auto};
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  sendfile on;
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $root;
    location / { autoindex on; }
  }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/stderr" &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$nginx_port/" && return 0
    kill -0 "$nginx_pid" 2>/dev/null || { cat "$work/nginx/stderr" >&2; exit 1; }
    sleep 0.1
  done
  echo "nginx did not answer" >&2
  exit 1
}

# wrk_rps THREADS CONNECTIONS DURATION URL: requests/s of one bounded wrk run; errors and non-2xx
# replies are reported on stderr.
wrk_rps() {
  local out
  out=$(timeout 120 wrk -t"$1" -c"$2" -d"$3" "$4")
  if grep -Eq 'Non-2xx|Socket errors' <<<"$out"; then
    log "note for $4: $(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ')"
  fi
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}
