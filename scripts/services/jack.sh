# A JACK server for the device tests, on the dummy driver (no sound card; it keeps time like
# one), named after this test run so it never meets a user's server. Two playback and two
# capture ports at 48 kHz. Exports SENDALON_TEST_JACK_SERVER.

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

svc_jack_listening() { compgen -G "/dev/shm/jack_${1}_*_0" >/dev/null; }

svc_jack_start() {
  local dir="$SENDALON_SERVICE_DIR/jack"
  local name="sendalon_test_$$"
  mkdir -p "$dir"
  if ! command -v jackd >/dev/null; then
    svc_report_failure "jack service: jackd is not installed"
    return 0
  fi
  # Real-time where the system grants it, as a station's server runs: then the dummy driver keeps
  # its time on a loaded machine and the clients' process threads run at real-time priority too.
  # A system can allow a real-time process yet refuse the server's real-time threads, so a server
  # that does not come up real-time is started once more without it; every try's log is kept.
  local modes=(--no-realtime) mode try=0
  if chrt -r 10 true 2>/dev/null; then modes=(--realtime --no-realtime); fi
  for mode in "${modes[@]}"; do
    try=$((try + 1))
    JACK_NO_AUDIO_RESERVATION=1 jackd --name "$name" "$mode" -d dummy -r 48000 -p 512 -C 2 -P 2 \
      </dev/null >"$dir/server-$try.log" 2>&1 &
    echo $! >"$dir/pid"
    # The server's request socket shows that it accepts clients. Asking with a JACK client
    # instead could start a server of the user's defaults when ours is not up yet.
    if svc_wait_ready "$dir" svc_jack_listening "$name"; then
      sleep 0.2
      export SENDALON_TEST_JACK_SERVER="$name"
      [[ $try -eq 1 ]] || echo "jack service: the server runs with $mode after an earlier try failed" >&2
      return 0
    fi
    svc_stop_pid "$dir"
  done
  local logs=("$dir"/server-*.log)
  svc_report_failure "jack service: the server did not start (tries: ${modes[*]}); its logs:" "${logs[@]}"
  return 0
}

svc_jack_stop() {
  svc_stop_pid "$SENDALON_SERVICE_DIR/jack"
  unset SENDALON_TEST_JACK_SERVER
}
