# PulseAudio for the device tests: a private server with the null sink "sendalon_test", reached
# on a unix socket in the service folder. It runs as whoever runs the tests, root included:
# --system=false with its own runtime, state and home folders keeps it off any user's session.
# Exports SENDALON_TEST_PULSE_SERVER.

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

svc_pulseaudio_listening() { [[ -S "$1/runtime/native" ]] && pactl -s "unix:$1/runtime/native" info >/dev/null 2>&1; }

svc_pulseaudio_start() {
  local dir="$SENDALON_SERVICE_DIR/pulseaudio"
  mkdir -p "$dir/runtime" "$dir/state" "$dir/home"
  chmod 700 "$dir/runtime"
  if ! command -v pulseaudio >/dev/null; then
    svc_report_failure "pulseaudio service: pulseaudio is not installed"
    return 0
  fi
  (
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime" \
      PULSE_STATE_PATH="$dir/state" XDG_CONFIG_HOME="$dir/home/.config"
    unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS
    exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --disallow-exit \
      --use-pid-file=no --disable-shm=false --log-target=file:"$dir/server.log" \
      -L "module-null-sink sink_name=sendalon_test rate=48000 channels=2" \
      -L "module-native-protocol-unix socket=$dir/runtime/native auth-anonymous=1"
  ) </dev/null >"$dir/stdout.log" 2>&1 &
  echo $! >"$dir/pid"

  if svc_wait_ready "$dir" svc_pulseaudio_listening "$dir"; then
    export SENDALON_TEST_PULSE_SERVER="unix:$dir/runtime/native"
    return 0
  fi
  svc_report_failure "pulseaudio service: the server did not start; its log:" "$dir/server.log" "$dir/stdout.log"
  return 0
}

svc_pulseaudio_stop() {
  svc_stop_pid "$SENDALON_SERVICE_DIR/pulseaudio"
  unset SENDALON_TEST_PULSE_SERVER
}
