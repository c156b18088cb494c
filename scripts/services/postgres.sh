# PostgreSQL for the music database tests: a private cluster in the service folder on 127.0.0.1
# and a free port (its unix socket stays in the folder too). The server refuses to run as root,
# so as root it runs as nobody:nogroup, who then owns its data folder. Password logins only.
# Exports SENDALON_TEST_PG_HOST, SENDALON_TEST_PG_PORT, SENDALON_TEST_PG_USER,
# SENDALON_TEST_PG_PASSWORD and SENDALON_TEST_PG_DATABASE (a database the user may connect to;
# the user may create and drop databases of its own).

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

svc_postgres_bindir() {
  local dir
  for dir in /usr/lib/postgresql/*/bin; do
    [[ -x "$dir/postgres" ]] && echo "$dir"
  done | sort -V | tail -n 1
}

# Runs a command as the server's user: nobody when we are root, ourselves otherwise.
svc_postgres_as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}

svc_postgres_ready() { "$1/pg_isready" -q -h 127.0.0.1 -p "$2"; }

svc_postgres_start() {
  if [[ -z "${SENDALON_SERVICE_DIR:-}" ]]; then
    echo "postgres service: SENDALON_SERVICE_DIR is not set" >&2
    return 0
  fi
  local dir="$SENDALON_SERVICE_DIR/postgres" bin
  bin=$(svc_postgres_bindir)
  if [[ -z "$bin" ]]; then
    svc_report_failure "postgres service: the PostgreSQL server is not installed"
    return 0
  fi
  mkdir -p "$dir/data" "$dir/socket"
  if [[ $(id -u) -eq 0 ]]; then
    chown nobody:nogroup "$dir/data" "$dir/socket"
    chmod 711 "$SENDALON_SERVICE_DIR" "$dir"
  fi
  chmod 700 "$dir/data"

  local port admin_password password
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  admin_password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  printf '%s\n' "$admin_password" >"$dir/admin.pw"
  [[ $(id -u) -eq 0 ]] && chown nobody:nogroup "$dir/admin.pw"
  chmod 600 "$dir/admin.pw"

  if ! svc_postgres_as_owner "$bin/initdb" -D "$dir/data" -U sendalon_admin --pwfile="$dir/admin.pw" \
      --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1; then
    svc_report_failure "postgres service: initdb failed:" "$dir/initdb.log"
    return 0
  fi
  rm -f "$dir/admin.pw"

  local server=("$bin/postgres" -D "$dir/data" -c listen_addresses=127.0.0.1 -c port="$port"
    -c unix_socket_directories="$dir/socket" -c fsync=off -c synchronous_commit=off
    -c full_page_writes=off -c max_connections=100 -c max_pred_locks_per_transaction=256)
  # Started directly (not through the function, whose background subshell would be the pid
  # recorded): setpriv replaces itself with the server, so $! is the server's own pid.
  if [[ $(id -u) -eq 0 ]]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "${server[@]}" </dev/null >"$dir/server.log" 2>&1 &
  else
    "${server[@]}" </dev/null >"$dir/server.log" 2>&1 &
  fi
  echo $! >"$dir/pid"

  if ! svc_wait_ready "$dir" svc_postgres_ready "$bin" "$port"; then
    svc_report_failure "postgres service: the server did not start; its log:" "$dir/server.log"
    return 0
  fi
  # The tests' own login: may create databases and logins (a test logs in with a password of
  # awkward characters), is no superuser.
  if ! PGPASSWORD="$admin_password" "$bin/psql" -q -h 127.0.0.1 -p "$port" -U sendalon_admin -d postgres \
      -v ON_ERROR_STOP=1 -c "CREATE ROLE sendalon LOGIN CREATEDB CREATEROLE PASSWORD '$password'" \
      -c "CREATE DATABASE sendalon OWNER sendalon" >"$dir/setup.log" 2>&1; then
    svc_report_failure "postgres service: creating the test login failed:" "$dir/setup.log"
    return 0
  fi
  export SENDALON_TEST_PG_HOST=127.0.0.1
  export SENDALON_TEST_PG_PORT="$port"
  export SENDALON_TEST_PG_USER=sendalon
  export SENDALON_TEST_PG_PASSWORD="$password"
  export SENDALON_TEST_PG_DATABASE=sendalon
  return 0
}

svc_postgres_stop() {
  [[ -n "${SENDALON_SERVICE_DIR:-}" ]] || return 0
  # A fast shutdown (SIGINT) ends open sessions instead of waiting for them.
  [[ -f "$SENDALON_SERVICE_DIR/postgres/pid" ]] && kill -INT "$(cat "$SENDALON_SERVICE_DIR/postgres/pid")" 2>/dev/null
  svc_stop_pid "$SENDALON_SERVICE_DIR/postgres"
  unset SENDALON_TEST_PG_HOST SENDALON_TEST_PG_PORT SENDALON_TEST_PG_USER SENDALON_TEST_PG_PASSWORD \
    SENDALON_TEST_PG_DATABASE
}
