# Shared by the benchmark scripts (sourced, not run).

# start_driver WORK COMMAND...: starts the driver with its standard input a FIFO held open by
# fd 3, so it also ends with the calling shell; sets vt_pid and vt_port.
start_driver() {
  local work=$1
  shift
  mkfifo "$work/vt.stdin"
  exec 3<>"$work/vt.stdin"
  "$@" <"$work/vt.stdin" 3>&- >"$work/vt.out" 2>"$work/vt.err" &
  vt_pid=$!
  for _ in $(seq 200); do
    [ -s "$work/vt.out" ] && break
    kill -0 "$vt_pid" 2>/dev/null || { cat "$work/vt.err" >&2; exit 1; }
    sleep 0.05
  done
  vt_port=$(head -n1 "$work/vt.out")
  [[ $vt_port =~ ^[0-9]+$ ]] || { echo "vantorel printed no port" >&2; exit 1; }
}

# end_driver_on_exit WORK: when the script ends (or is interrupted), ends the driver that
# start_driver started, if it still runs, and removes WORK.
end_driver_on_exit() {
  vt_work=$1
  trap end_driver EXIT
  trap 'exit 130' INT TERM
}
end_driver() {
  if [ -n "${vt_pid:-}" ]; then
    kill "$vt_pid" 2>/dev/null || true
    wait "$vt_pid" 2>/dev/null || true
  fi
  exec 3>&- 2>/dev/null || true
  rm -rf "$vt_work"
}
