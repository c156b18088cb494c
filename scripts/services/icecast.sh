# Icecast for the internet-stream tests: a private server on 127.0.0.1 and a free port, with
# its configuration, logs and passwords in the service folder. Icecast refuses to run as root,
# so as root it drops to nobody:nogroup once its socket is bound (its log folder is theirs).
# Exports SENDALON_TEST_ICECAST_URL (http://127.0.0.1:PORT), SENDALON_TEST_ICECAST_SOURCE_PASSWORD,
# SENDALON_TEST_ICECAST_ADMIN_USER and SENDALON_TEST_ICECAST_ADMIN_PASSWORD.

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

svc_icecast_listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

svc_icecast_start() {
  if [[ -z "${SENDALON_SERVICE_DIR:-}" ]]; then
    echo "icecast service: SENDALON_SERVICE_DIR is not set" >&2
    return 0
  fi
  local dir="$SENDALON_SERVICE_DIR/icecast"
  mkdir -p "$dir/log"
  if ! command -v icecast2 >/dev/null; then
    svc_report_failure "icecast service: icecast2 is not installed"
    return 0
  fi

  local port source_password admin_password owner=""
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  source_password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  admin_password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  if [[ $(id -u) -eq 0 ]]; then
    owner="<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
    # nobody writes the logs and must be able to pass through the service folder to them.
    chown nobody:nogroup "$dir/log"
    chmod 711 "$SENDALON_SERVICE_DIR" "$dir"
  fi

  cat >"$dir/icecast.xml" <<EOF
<icecast>
  <location>Sendalon tests</location>
  <admin>nobody@localhost</admin>
  <limits>
    <clients>50</clients>
    <sources>10</sources>
    <queue-size>524288</queue-size>
    <client-timeout>30</client-timeout>
    <header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout>
    <burst-on-connect>1</burst-on-connect>
    <burst-size>65535</burst-size>
  </limits>
  <authentication>
    <source-password>$source_password</source-password>
    <relay-password>$source_password</relay-password>
    <admin-user>admin</admin-user>
    <admin-password>$admin_password</admin-password>
  </authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket>
    <port>$port</port>
    <bind-address>127.0.0.1</bind-address>
  </listen-socket>
  <fileserve>1</fileserve>
  <paths>
    <basedir>/usr/share/icecast2</basedir>
    <logdir>$dir/log</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging>
    <accesslog>access.log</accesslog>
    <errorlog>error.log</errorlog>
    <loglevel>3</loglevel>
  </logging>
  <security>
    <chroot>0</chroot>
    $owner
  </security>
</icecast>
EOF

  icecast2 -c "$dir/icecast.xml" </dev/null >"$dir/server.log" 2>&1 &
  echo $! >"$dir/pid"

  if svc_wait_ready "$dir" svc_icecast_listening "$port"; then
    export SENDALON_TEST_ICECAST_URL="http://127.0.0.1:$port"
    export SENDALON_TEST_ICECAST_SOURCE_PASSWORD="$source_password"
    export SENDALON_TEST_ICECAST_ADMIN_USER="admin"
    export SENDALON_TEST_ICECAST_ADMIN_PASSWORD="$admin_password"
    return 0
  fi
  svc_report_failure "icecast service: the server did not start; its output and log:" "$dir/server.log" "$dir/log/error.log"
  return 0
}

svc_icecast_stop() {
  [[ -n "${SENDALON_SERVICE_DIR:-}" ]] || return 0
  svc_stop_pid "$SENDALON_SERVICE_DIR/icecast"
  unset SENDALON_TEST_ICECAST_URL SENDALON_TEST_ICECAST_SOURCE_PASSWORD SENDALON_TEST_ICECAST_ADMIN_USER \
    SENDALON_TEST_ICECAST_ADMIN_PASSWORD
}
