#!/usr/bin/env bash
# Starts a throwaway PostgreSQL 15 server in a temporary folder (on a Unix
# socket and a free loopback port; as an unprivileged user when run as root)
# and, in front of it, delay-proxy, which adds 2 ms to every round trip; then
# runs database-benchmarks against both. The server and the proxy are
# stopped and the folder removed afterwards. The benchmark compares the
# load with Qt SQL's PostgreSQL driver, which this script installs (Debian's
# libqt6sql6-psql) when it is missing: the program itself never uses it.
#   bench/database-benchmarks.sh BUILD_DIR [LINES] [ROUNDS]
set -euo pipefail
build=$(realpath "$1")
shift
bin=/usr/lib/postgresql/15/bin
if ! dpkg -s libqt6sql6-psql >/dev/null 2>&1; then
    sudo=()
    [ "$(id -u)" = 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get install -y libqt6sql6-psql >/dev/null
fi
folder=$(mktemp -d /tmp/appliance-bench-pg-XXXXXX)
as=()
if [ "$(id -u)" = 0 ]; then
    user=apr-dbbench
    id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    chown "$user" "$folder"
    as=(runuser -u "$user" --)
fi
proxy=
stop() {
    [ -z "$proxy" ] || kill "$proxy" 2>/dev/null || true
    "${as[@]}" "$bin/pg_ctl" -D "$folder/data" -m fast -s stop >/dev/null 2>&1 || true
    rm -rf "$folder"
}
trap stop EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${as[@]}" "$bin/initdb" -D "$folder/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
    --no-sync >/dev/null
# The server as Debian's package sets it up, with memory for a million
# records' pages; PG_OPTIONS adds settings of the caller's.
"${as[@]}" "$bin/pg_ctl" -D "$folder/data" -w -s -l "$folder/server.log" \
    -o "-c listen_addresses='' -c unix_socket_directories='$folder' -c port=$port -c shared_buffers=512MB ${PG_OPTIONS:-}" start
"$build/bench/delay-proxy" "$folder/.s.PGSQL.$port" 2 >"$folder/proxy-port" &
proxy=$!
while [ ! -s "$folder/proxy-port" ]; do
    kill -0 "$proxy" 2>/dev/null || { echo "delay-proxy did not start" >&2; exit 1; }
    sleep 0.01
done
server="host=$folder port=$port dbname=postgres user=postgres"
delayed="host=127.0.0.1 port=$(cat "$folder/proxy-port") dbname=postgres user=postgres"
"$build/bench/database-benchmarks" "$server" "$delayed" "$@"
