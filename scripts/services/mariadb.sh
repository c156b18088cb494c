# MariaDB for the music database tests: a private server with its data folder in the service
# folder, on 127.0.0.1 and a free port (its unix socket stays in the folder too). As root the
# server switches to nobody, who then owns its data folder. The test login has a password.
# Exports SENDALON_TEST_MARIADB_HOST, SENDALON_TEST_MARIADB_PORT, SENDALON_TEST_MARIADB_USER,
# SENDALON_TEST_MARIADB_PASSWORD and SENDALON_TEST_MARIADB_DATABASE (a database of the user's;
# the user may create and drop databases of its own).

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

svc_mariadb_ready() { mariadb-admin --no-defaults --protocol=socket --socket="$1/mysqld.sock" -u root ping >/dev/null 2>&1; }

svc_mariadb_start() {
  if [[ -z "${SENDALON_SERVICE_DIR:-}" ]]; then
    echo "mariadb service: SENDALON_SERVICE_DIR is not set" >&2
    return 0
  fi
  local dir="$SENDALON_SERVICE_DIR/mariadb" user
  if ! command -v mariadbd >/dev/null && [[ ! -x /usr/sbin/mariadbd ]]; then
    svc_report_failure "mariadb service: the MariaDB server is not installed"
    return 0
  fi
  user=$(id -un)
  mkdir -p "$dir/data" "$dir/run" "$dir/tmp"
  if [[ $(id -u) -eq 0 ]]; then
    user=nobody
    chown nobody:nogroup "$dir/data" "$dir/run" "$dir/tmp"
    chmod 711 "$SENDALON_SERVICE_DIR" "$dir"
  fi

  if ! mariadb-install-db --no-defaults --datadir="$dir/data" --user="$user" --auth-root-authentication-method=socket \
      --skip-test-db >"$dir/install.log" 2>&1; then
    svc_report_failure "mariadb service: creating the data folder failed:" "$dir/install.log"
    return 0
  fi

  local port password
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  /usr/sbin/mariadbd --no-defaults --user="$user" --datadir="$dir/data" --socket="$dir/run/mysqld.sock" \
    --pid-file="$dir/run/mysqld.pid" --tmpdir="$dir/tmp" --bind-address=127.0.0.1 --port="$port" \
    --skip-name-resolve --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 --max-connections=200 \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci --log-error="$dir/server.log" \
    </dev/null >"$dir/stdout.log" 2>&1 &
  echo $! >"$dir/pid"

  if ! svc_wait_ready "$dir" svc_mariadb_ready "$dir/run"; then
    svc_report_failure "mariadb service: the server did not start; its log:" "$dir/server.log" "$dir/stdout.log"
    return 0
  fi
  # root logs in only through the socket as the system's root; the tests get a login of their own.
  if ! mariadb --no-defaults --protocol=socket --socket="$dir/run/mysqld.sock" -u root -e "
      CREATE USER 'sendalon'@'127.0.0.1' IDENTIFIED BY '$password';
      GRANT ALL PRIVILEGES ON *.* TO 'sendalon'@'127.0.0.1';
      CREATE DATABASE sendalon CHARACTER SET utf8mb4;" >"$dir/setup.log" 2>&1; then
    svc_report_failure "mariadb service: creating the test login failed:" "$dir/setup.log"
    return 0
  fi
  export SENDALON_TEST_MARIADB_HOST=127.0.0.1
  export SENDALON_TEST_MARIADB_PORT="$port"
  export SENDALON_TEST_MARIADB_USER=sendalon
  export SENDALON_TEST_MARIADB_PASSWORD="$password"
  export SENDALON_TEST_MARIADB_DATABASE=sendalon
  return 0
}

svc_mariadb_stop() {
  [[ -n "${SENDALON_SERVICE_DIR:-}" ]] || return 0
  svc_stop_pid "$SENDALON_SERVICE_DIR/mariadb"
  unset SENDALON_TEST_MARIADB_HOST SENDALON_TEST_MARIADB_PORT SENDALON_TEST_MARIADB_USER \
    SENDALON_TEST_MARIADB_PASSWORD SENDALON_TEST_MARIADB_DATABASE
}
