#!/usr/bin/env bash
# Starts a throwaway PostgreSQL 15 server in a temporary folder (on a Unix
# socket and a free loopback port; as an unprivileged user when run as root)
# and runs database-benchmarks against it; the server is stopped and its
# folder removed afterwards.
#   bench/database-benchmarks.sh BUILD_DIR [LINES] [ROUNDS]
set -euo pipefail
build=$(realpath "$1")
shift
bin=/usr/lib/postgresql/15/bin
folder=$(mktemp -d /tmp/appliance-bench-pg-XXXXXX)
as=()
if [ "$(id -u)" = 0 ]; then
    user=apr-dbbench
    id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    chown "$user" "$folder"
    as=(runuser -u "$user" --)
fi
stop() {
    "${as[@]}" "$bin/pg_ctl" -D "$folder/data" -m fast -s stop >/dev/null 2>&1 || true
    rm -rf "$folder"
}
trap stop EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${as[@]}" "$bin/initdb" -D "$folder/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
    --no-sync >/dev/null
"${as[@]}" "$bin/pg_ctl" -D "$folder/data" -w -s -l "$folder/server.log" \
    -o "-c listen_addresses='' -c unix_socket_directories='$folder' -c port=$port -c shared_buffers=512MB ${PG_OPTIONS:-}" start
"$build/bench/database-benchmarks" "host=$folder port=$port dbname=postgres user=postgres" \
    "$folder" "$port" "$@"
