# Helpers the service scripts share; sourced by them, not a service itself (scripts/test starts
# only scripts/services/*.sh).

# svc_wait_ready DIR CHECK...: runs CHECK (a command) every 0.1 s for up to 10 s until it succeeds.
# Gives up early when the server whose pid is in DIR/pid has exited. Returns 1 when not ready.
svc_wait_ready() {
  local dir=$1 i
  shift
  for ((i = 0; i < 100; i++)); do
    if "$@"; then return 0; fi
    if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then break; fi
    sleep 0.1
  done
  return 1
}

# svc_stop_pid DIR: stops the server whose pid is in DIR/pid, asking first and killing it after 5 s.
svc_stop_pid() {
  local dir=$1 pid i
  [[ -f "$dir/pid" ]] || return 0
  pid=$(cat "$dir/pid")
  kill "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$dir/pid"
}

# svc_report_failure MESSAGE [FILE...]: says on stderr why a service did not start, with the
# files (its logs), and keeps the same text in SENDALON_SERVICE_DIR/failures.log, where a test
# that needs the service quotes it: a test run's excerpt then shows the cause beside the failure.
svc_report_failure() {
  local message=$1
  shift
  {
    echo "$message"
    local f
    for f in "$@"; do [[ -f "$f" ]] && tail -n 40 "$f" | sed '$a\'; done
  } | tee -a "$SENDALON_SERVICE_DIR/failures.log" >&2
}
