#!/usr/bin/env bash
# Throwaway database servers for the ODBC tests: PostgreSQL (psqlODBC) and
# MariaDB (Connector/ODBC), each with its own data folder under DIR, listening
# on a free loopback port only, with an administrator and a test login whose
# passwords are generated on first start (kept in DIR, mode 0600).
#
#   servers.sh [--dir DIR] [--server NAME] start     start (initialising on first use)
#   servers.sh [--dir DIR] [--server NAME] stop      stop
#   servers.sh [--dir DIR] --server NAME env         print the test settings as export lines
#   servers.sh [--dir DIR] --server NAME kill        SIGKILL the server's processes
#   servers.sh [--dir DIR] --server NAME pause       SIGSTOP them
#   servers.sh [--dir DIR] --server NAME resume      SIGCONT them
#   servers.sh [--dir DIR] --server NAME restart     stop (resuming first), then start
#   servers.sh [--dir DIR] clean                     stop, then remove DIR
#
# NAME is postgresql or mariadb; without --server, start, stop and clean act
# on both. DIR defaults to build/servers of the source tree.
#
# The settings `env` prints (the tests read them; without them they skip the
# cases that need a server):
#   RIZAVAZO_TEST_ODBC            DSN-less ODBC connection string of the test
#                                 login, without a database (the tests add
#                                 Database=... for the one they create)
#   RIZAVAZO_TEST_ODBC_ADMIN      connection string of the administrator, which
#                                 creates a fresh database for each test run
#   RIZAVAZO_TEST_PG, RIZAVAZO_TEST_PG_ADMIN (PostgreSQL only) the same two
#                                 logins for the PostgreSQL provider (libpq),
#                                 "Provider=PostgreSQL;Host=...;Port=...;..."
#   RIZAVAZO_TEST_SERVER_CONTROL  this script's command line for the server,
#                                 to which the fault tests add kill, pause,
#                                 resume or restart
#
# Run as root, the servers run as the unprivileged user `nobody` (PostgreSQL
# refuses root); otherwise as the calling user.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build/servers
servers=(postgresql mariadb)
only=""
while [ $# -gt 0 ]; do
  case $1 in
    --dir) dir=$2; shift 2 ;;
    --server) only=$2; shift 2 ;;
    -*) echo "servers.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
verb=${1:-}
[ -n "$verb" ] || { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
if [ -n "$only" ]; then
  case $only in postgresql | mariadb) servers=("$only") ;; *) echo "servers.sh: unknown server $only" >&2; exit 2 ;; esac
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

if [ "$(id -u)" -eq 0 ]; then
  owner=nobody
  group=$(id -gn nobody)
  as_owner=(setpriv --reuid=nobody --regid="$group" --clear-groups --)
else
  owner=$(id -un)
  group=$(id -gn)
  as_owner=()
fi

odbc_driver() { # the driver library of a Debian package, by file name
  local file
  file=$(dpkg -L "$1" 2>/dev/null | grep "/$2\$" | head -1)
  [ -n "$file" ] || { echo "servers.sh: $1 is not installed ($2 missing)" >&2; exit 1; }
  echo "$file"
}

new_secret() { head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24; }

# A loopback port nothing listens on.
free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  echo "servers.sh: no free port found" >&2
  exit 1
}

# The settings of one server folder: port, admin_password, test_password.
load_settings() { # folder
  # shellcheck disable=SC1091
  . "$1/settings"
}
save_settings() { # folder
  (umask 077 && printf 'port=%s\nadmin_password=%s\ntest_password=%s\n' "$port" "$admin_password" \
    "$test_password" >"$1/settings")
}

alive() { # pidfile
  [ -s "$1" ] && kill -0 "$(head -1 "$1")" 2>/dev/null
}

children() { # pid: its child processes
  cat "/proc/$1"/task/*/children 2>/dev/null || true
}

signal_group() { # signal pidfile: the server and every process it started
  local pid child
  [ -s "$2" ] || return 0
  pid=$(head -1 "$2")
  # The server first, so that it starts nothing more; then its children
  # (PostgreSQL's backends each lead a session of their own).
  kill "-$1" "$pid" 2>/dev/null || true
  for child in $(children "$pid"); do
    kill "-$1" "$child" 2>/dev/null || true
  done
}

wait_gone() { # pidfile
  local pid
  [ -s "$1" ] || return 0
  pid=$(head -1 "$1")
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  echo "servers.sh: process $pid did not end" >&2
  return 1
}

# ---------------------------------------------------------------- PostgreSQL

pg_bin() { ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1; }

pg_start() {
  local d=$dir/postgresql bin
  bin=$(pg_bin)
  mkdir -p "$d"
  if alive "$d/server.pid"; then return 0; fi
  if [ ! -f "$d/settings" ]; then
    port=$(free_port)
    admin_password=$(new_secret)
    test_password=$(new_secret)
    rm -rf "$d/data"
    mkdir -p "$d/data"
    chown "$owner:$group" "$d/data"
    chmod 700 "$d/data"
    local pwfile=$d/data.pwfile
    (umask 077 && echo "$admin_password" >"$pwfile")
    chown "$owner" "$pwfile"
    "${as_owner[@]}" "$bin/initdb" -D "$d/data" -U rz_admin --pwfile="$pwfile" --auth=scram-sha-256 \
      -E UTF8 --locale=C.UTF-8 >"$d/initdb.log" 2>&1 || { cat "$d/initdb.log" >&2; rm -f "$pwfile"; exit 1; }
    rm -f "$pwfile"
    save_settings "$d"
  fi
  load_settings "$d"
  # Its own session, so that the whole server (postmaster and backends) can
  # be signalled as one process group.
  setsid "${as_owner[@]}" "$bin/postgres" -D "$d/data" -c listen_addresses=127.0.0.1 -c port="$port" \
    -c unix_socket_directories= -c fsync=off -c synchronous_commit=off -c full_page_writes=off \
    -c max_connections=200 </dev/null >>"$d/server.log" 2>&1 &
  echo $! >"$d/server.pid"
  for _ in $(seq 1 300); do
    if pg_isready -q -h 127.0.0.1 -p "$port"; then break; fi
    alive "$d/server.pid" || { tail -20 "$d/server.log" >&2; exit 1; }
    sleep 0.1
  done
  pg_isready -q -h 127.0.0.1 -p "$port" || { echo "servers.sh: PostgreSQL did not start" >&2; exit 1; }
  PGPASSWORD=$admin_password psql -q -h 127.0.0.1 -p "$port" -U rz_admin -d postgres -v ON_ERROR_STOP=1 \
    -v pw="$test_password" >/dev/null <<'EOF'
SELECT NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'rz_test') AS missing \gset
\if :missing
CREATE ROLE rz_test LOGIN PASSWORD :'pw';
\endif
EOF
  echo "PostgreSQL on 127.0.0.1:$port (data in $d/data)" >&2
}

pg_env() {
  local d=$dir/postgresql driver common
  load_settings "$d"
  driver=$(odbc_driver odbc-postgresql psqlodbcw.so)
  common="Driver={$driver};Server=127.0.0.1;Port=$port;SSLMode=disable"
  # Results read through a server-side cursor, 1000 rows a round trip (by
  # default psqlODBC reads a whole result into memory first).
  echo "export RIZAVAZO_TEST_ODBC='$common;UseDeclareFetch=1;Fetch=1000;UID=rz_test;PWD=$test_password'"
  echo "export RIZAVAZO_TEST_ODBC_ADMIN='$common;Database=postgres;UID=rz_admin;PWD=$admin_password'"
  # The same logins for the PostgreSQL provider (libpq).
  common="Provider=PostgreSQL;Host=127.0.0.1;Port=$port;sslmode=disable"
  echo "export RIZAVAZO_TEST_PG='$common;User ID=rz_test;Password=$test_password'"
  echo "export RIZAVAZO_TEST_PG_ADMIN='$common;Database=postgres;User ID=rz_admin;Password=$admin_password'"
}

# ------------------------------------------------------------------- MariaDB

maria_start() {
  local d=$dir/mariadb user_option=()
  mkdir -p "$d"
  if alive "$d/server.pid"; then return 0; fi
  [ "$(id -u)" -eq 0 ] && user_option=(--user="$owner")
  if [ ! -f "$d/settings" ]; then
    port=$(free_port)
    admin_password=$(new_secret)
    test_password=$(new_secret)
    rm -rf "$d/data"
    mkdir -p "$d/data"
    chown "$owner:$group" "$d/data"
    mariadb-install-db --no-defaults --datadir="$d/data" "${user_option[@]}" --skip-test-db \
      --auth-root-authentication-method=socket >"$d/install.log" 2>&1 || { cat "$d/install.log" >&2; exit 1; }
    save_settings "$d"
  fi
  load_settings "$d"
  # The logins, made (or kept) at every start; the file is the server's only.
  (umask 077 && cat >"$d/init.sql" <<EOF
CREATE USER IF NOT EXISTS 'rz_admin'@'127.0.0.1' IDENTIFIED BY '$admin_password';
GRANT ALL PRIVILEGES ON *.* TO 'rz_admin'@'127.0.0.1' WITH GRANT OPTION;
CREATE USER IF NOT EXISTS 'rz_test'@'127.0.0.1' IDENTIFIED BY '$test_password';
EOF
  )
  chown "$owner" "$d/init.sql"
  setsid mariadbd --no-defaults --datadir="$d/data" "${user_option[@]}" --bind-address=127.0.0.1 \
    --port="$port" --socket="$d/data/mariadb.sock" --pid-file="$d/data/mariadb.pid" \
    --init-file="$d/init.sql" --skip-log-bin --innodb-buffer-pool-size=128M --innodb-log-file-size=64M \
    --innodb-flush-log-at-trx-commit=0 --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --max-connections=200 </dev/null >>"$d/server.log" 2>&1 &
  echo $! >"$d/server.pid"
  local ready=""
  for _ in $(seq 1 300); do
    if MYSQL_PWD=$admin_password mariadb-admin --no-defaults --protocol=tcp -h 127.0.0.1 -P "$port" -u rz_admin \
      status >/dev/null 2>&1; then
      ready=1
      break
    fi
    alive "$d/server.pid" || { tail -20 "$d/server.log" >&2; exit 1; }
    sleep 0.1
  done
  [ -n "$ready" ] || { echo "servers.sh: MariaDB did not start" >&2; tail -20 "$d/server.log" >&2; exit 1; }
  echo "MariaDB on 127.0.0.1:$port (data in $d/data)" >&2
}

maria_env() {
  local d=$dir/mariadb driver common
  load_settings "$d"
  driver=$(odbc_driver odbc-mariadb libmaodbc.so)
  common="Driver={$driver};Server=127.0.0.1;Port=$port"
  echo "export RIZAVAZO_TEST_ODBC='$common;UID=rz_test;PWD=$test_password'"
  echo "export RIZAVAZO_TEST_ODBC_ADMIN='$common;UID=rz_admin;PWD=$admin_password'"
}

# ------------------------------------------------------------------------

start_one() { case $1 in postgresql) pg_start ;; mariadb) maria_start ;; esac; }

stop_one() {
  local pidfile=$dir/$1/server.pid
  [ -s "$pidfile" ] || return 0
  signal_group CONT "$pidfile"
  signal_group TERM "$pidfile"
  if ! wait_gone "$pidfile"; then
    signal_group KILL "$pidfile"
    wait_gone "$pidfile"
  fi
  rm -f "$pidfile"
}

one_server() {
  [ ${#servers[@]} -eq 1 ] || { echo "servers.sh: $verb needs --server postgresql|mariadb" >&2; exit 2; }
}

case $verb in
  start) for s in "${servers[@]}"; do start_one "$s"; done ;;
  stop) for s in "${servers[@]}"; do stop_one "$s"; done ;;
  clean)
    for s in "${servers[@]}"; do stop_one "$s"; done
    rm -rf "$dir"
    ;;
  env)
    one_server
    [ -f "$dir/${servers[0]}/settings" ] || { echo "servers.sh: ${servers[0]} was never started in $dir" >&2; exit 1; }
    case ${servers[0]} in postgresql) pg_env ;; mariadb) maria_env ;; esac
    printf "export RIZAVAZO_TEST_SERVER_CONTROL='bash %q --dir %q --server %s'\n" "$root/scripts/servers.sh" "$dir" "${servers[0]}"
    ;;
  kill)
    one_server
    signal_group KILL "$dir/${servers[0]}/server.pid"
    wait_gone "$dir/${servers[0]}/server.pid"
    ;;
  pause) one_server; signal_group STOP "$dir/${servers[0]}/server.pid" ;;
  resume) one_server; signal_group CONT "$dir/${servers[0]}/server.pid" ;;
  restart)
    one_server
    stop_one "${servers[0]}"
    start_one "${servers[0]}"
    ;;
  *) echo "servers.sh: unknown command $verb" >&2; exit 2 ;;
esac
