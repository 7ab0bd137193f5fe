#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests, on 127.0.0.1 only.
#
#   postgres.sh start DIR   creates a cluster under DIR (once), starts it and creates the
#                           database "viveduvor"; writes DIR/odbc.txt, the connection string
#                           the tool takes in provider.ini line 1
#   postgres.sh stop DIR    stops it
#   postgres.sh psql DIR    runs psql on the test database (arguments after DIR go to psql)
#
# Port: $PG_PORT (default 21543). $PG_FSYNC (default off: the tests need no durability)
# sets the server's fsync. The server runs as the system user "postgres" (it refuses
# to run as root); logins from 127.0.0.1 and the socket directory DIR/run are trusted.
set -euo pipefail

command=${1:?usage: postgres.sh start|stop|psql DIR}
dir=${2:?usage: postgres.sh start|stop|psql DIR}
shift 2
port=${PG_PORT:-21543}
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$bin/pg_ctl" ] || { echo "postgres.sh: no PostgreSQL server installed" >&2; exit 1; }

as_owner() {  # runs a command as the cluster's owner
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$command" in
start)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [ "$(id -u)" = 0 ]; then
    chown postgres: "$dir"
    # The server needs to reach its directory through every parent.
    p=$dir
    while [ "$p" != / ]; do chmod o+x "$p"; p=$(dirname "$p"); done
  fi
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    as_owner "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >/dev/null
  fi
  as_owner mkdir -p "$dir/run"
  as_owner "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1 &&
    as_owner "$bin/pg_ctl" -D "$dir/data" stop -m fast >/dev/null
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $dir/run -c fsync=${PG_FSYNC:-off}" start >/dev/null
  as_owner "$bin/psql" -h "$dir/run" -p "$port" -U postgres -d postgres -qAt \
    -c "SELECT 1 FROM pg_database WHERE datname='viveduvor'" | grep -q 1 ||
    as_owner "$bin/psql" -h "$dir/run" -p "$port" -U postgres -d postgres -q \
      -c "CREATE DATABASE viveduvor"
  printf 'Provider=MSDASQL;Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=%s;Database=viveduvor;Uid=postgres;Pwd=;\n' \
    "$port" >"$dir/odbc.txt"
  chmod a+r "$dir/odbc.txt"
  ;;
stop)
  [ -d "$dir/data" ] || exit 0
  as_owner "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1 || exit 0
  as_owner "$bin/pg_ctl" -D "$dir/data" stop -m fast >/dev/null
  ;;
psql)
  dir=$(cd "$dir" && pwd)
  exec "$bin/psql" -h 127.0.0.1 -p "$port" -U postgres -d viveduvor -v ON_ERROR_STOP=1 -qAt "$@"
  ;;
*)
  echo "usage: postgres.sh start|stop|psql DIR" >&2
  exit 2
  ;;
esac
