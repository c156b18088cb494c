# A JACK server for the device tests, on the dummy driver (no sound card; it keeps time like
# one), named after this test run so it never meets a user's server. Two playback and two
# capture ports at 48 kHz. Exports SENDALON_TEST_JACK_SERVER.

svc_jack_start() {
  local dir="$SENDALON_SERVICE_DIR/jack"
  local name="sendalon_test_$$"
  mkdir -p "$dir"
  if ! command -v jackd >/dev/null; then
    echo "jack service: jackd is not installed" >&2
    return 0
  fi
  JACK_NO_AUDIO_RESERVATION=1 jackd --name "$name" --no-realtime -d dummy -r 48000 -p 512 -C 2 -P 2 \
    </dev/null >"$dir/server.log" 2>&1 &
  echo $! >"$dir/pid"

  # The server's request socket shows that it accepts clients. Asking with a JACK client instead
  # could start a server of the user's defaults when ours is not up yet.
  local i sockets
  for ((i = 0; i < 100; i++)); do
    sockets=$(compgen -G "/dev/shm/jack_${name}_*_0" || true)
    if [[ -n "$sockets" ]]; then
      sleep 0.2
      export SENDALON_TEST_JACK_SERVER="$name"
      return 0
    fi
    if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "jack service: the server did not start; its log:" >&2
  cat "$dir/server.log" >&2 2>/dev/null || true
  return 0
}

svc_jack_stop() {
  local dir="$SENDALON_SERVICE_DIR/jack" pid i
  [[ -f "$dir/pid" ]] || return 0
  pid=$(cat "$dir/pid")
  kill "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$dir/pid"
  unset SENDALON_TEST_JACK_SERVER
}
