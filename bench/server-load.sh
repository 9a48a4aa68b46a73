#!/usr/bin/env bash
# Load test of the loopback server, run by hand: GET /v1/models, one connection
# per request, at 1, 8 and 64 concurrent clients, side by side with nginx serving
# the same bytes with keep-alive off; then resident memory idle and after
# 100,000 requests. Needs wrk and nginx (scripts/setup.sh installs them).
#
#   bash bench/server-load.sh [seconds per run, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
duration="${1:-10}"
build="${RELAYDEN_BUILD:-build/release}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRELAYDEN_BENCH=OFF >/dev/null
cmake --build "$build" --target relayden-testserver >/dev/null

work=$(mktemp -d)
server_pid=""; nginx_started=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$nginx_started" ] && nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build/tests/relayden-testserver" --port 0 --fallback 1 >"$work/server.out" &
server_pid=$!
for _ in $(seq 50); do grep -q listening "$work/server.out" && break; sleep 0.1; done
port=$(sed -n 's|listening on http://127.0.0.1:\([0-9]*\)/v1|\1|p' "$work/server.out")
rss() { awk '/VmRSS/ {print $2}' "/proc/$server_pid/status"; }
rss_idle=$(rss)

# nginx serves the same body with the same content type.
mkdir -p "$work/html/v1" "$work/logs"
curl -s "http://127.0.0.1:$port/v1/models" >"$work/html/v1/models"
nginx_port=$((port == 65535 ? port - 1 : port + 1))
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/html;
    default_type "application/json; charset=utf-8";
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf"
nginx_started=1
sleep 0.3

run() {  # name url clients -> "requests/s p99"
  local out
  out=$(wrk -t "$(( $3 < 8 ? $3 : 8 ))" -c "$3" -d "${duration}s" --latency -H "Connection: close" "$2")
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  printf '%-9s %3s clients  %10s req/s  p99 %s\n' "$1" "$3" "$rps" "$p99"
}

echo "GET /v1/models, Connection: close, ${duration}s per run"
for clients in 1 8 64; do
  run relayden "http://127.0.0.1:$port/v1/models" "$clients"
  run nginx "http://127.0.0.1:$nginx_port/v1/models" "$clients"
done

rss_before=$(rss)
# 100,000 requests: 8 wrk threads stop after 12,500 each.
cat >"$work/budget.lua" <<'LUA'
local count = 0
request = function()
  count = count + 1
  if count > 12500 then wrk.thread:stop() end
  return wrk.format("GET", "/v1/models", { ["Connection"] = "close" })
end
LUA
wrk -t 8 -c 8 -d 120s -s "$work/budget.lua" "http://127.0.0.1:$port/v1/models" >"$work/budget.out"
sleep 1
rss_after=$(rss)
echo "resident memory: idle ${rss_idle} kB, after the load runs ${rss_before} kB, after 100,000 more requests ${rss_after} kB"
awk '/requests in/ {print "  (budget run: " $1 " requests)"}' "$work/budget.out"
