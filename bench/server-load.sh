#!/usr/bin/env bash
# Load test of the loopback server, run by hand: GET /v1/models, one connection
# per request, at 1, 8 and 64 concurrent clients, side by side with nginx serving
# the same bytes with keep-alive off; then resident memory idle and after
# 100,000 requests. Needs wrk (scripts/setup.sh test installs it); nginx, which no script installs
# because Debian starts it on port 80, runs beside the servers when present: apt-get install
# nginx-light, then systemctl disable --now nginx.
# Given several server programs (say a build of main and one of a branch), each
# runs in turn against the same nginx, so the figures come from one run.
#
# The machine's other work moves the figures between runs: RELAYDEN_BENCH_ROUNDS=N
# runs every case N times, interleaved, and ends with the median of each.
# A run with any answer other than 200 is a failed run: it gives no figures, and
# the script ends with status 1.
#
#   bash bench/server-load.sh [seconds per run, default 10] [relayden-testserver ...]
#   RELAYDEN_BENCH_MEMORY=0 skips the memory run.
set -euo pipefail
cd "$(dirname "$0")/.."
duration="${1:-10}"
shift || true
servers=("$@")
if [ ${#servers[@]} -eq 0 ]; then
  build="${RELAYDEN_BUILD:-build/bench}"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRELAYDEN_TESTS=ON -DRELAYDEN_BENCH=OFF >/dev/null
  cmake --build "$build" --target relayden-testserver >/dev/null
  servers=("$build/tests/relayden-testserver")
fi

work=$(mktemp -d)
# nginx's workers run as nobody when the script runs as root: they must read the copy.
chmod 755 "$work"
server_pid=""; nginx_started=""; failed=""
stop_server() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true; fi
  server_pid=""
}
cleanup() {
  stop_server
  [ -n "$nginx_started" ] && nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_server() {  # program -> server_pid, port
  : >"$work/server.out"
  "$1" --port 0 --fallback 1 >"$work/server.out" &
  server_pid=$!
  for _ in $(seq 50); do grep -q listening "$work/server.out" && break; sleep 0.1; done
  port=$(sed -n 's|listening on http://127.0.0.1:\([0-9]*\)/v1|\1|p' "$work/server.out")
}
rss() { awk '/VmRSS/ {print $2}' "/proc/$server_pid/status"; }

# nginx serves the same body with the same content type; without nginx the servers run alone.
if command -v nginx >/dev/null; then
  start_server "${servers[0]}"
  mkdir -p "$work/html/v1" "$work/logs"
  curl -sf "http://127.0.0.1:$port/v1/models" >"$work/html/v1/models"
  chmod -R a+rX "$work/html"
  stop_server
  nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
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
  status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$nginx_port/v1/models")
  if [ "$status" != 200 ]; then
    echo "nginx answers $status, not 200, for its copy of the model list (see $work/logs/error.log):" >&2
    cat "$work/logs/error.log" >&2 || true
    exit 1
  fi
else
  echo "nginx is not installed: the servers run without it" >&2
fi

# Every run counts the answers other than 200 (wrk itself counts only 4xx and 5xx).
cat >"$work/status.lua" <<'LUA'
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) others = 0 end
function response(status, headers, body)
  if status ~= 200 then others = others + 1 end
end
function done(summary, latency, requests)
  local count = 0
  for _, thread in ipairs(threads) do count = count + thread:get("others") end
  io.write(string.format("answers other than 200: %d\n", count))
end
LUA
# One wrk thread per client up to one per core, so that wrk is not what limits the rate.
wrk_threads() { local cores; cores=$(nproc); echo $(( $1 < cores ? $1 : cores )); }
# True (and reported) when the wrk output shows answers other than 200, or none at all.
run_failed() {  # name clients wrk-output
  local others count
  others=$(awk '/answers other than 200/ {print $5}' <<<"$3")
  count=$(awk '/requests in/ {print $1}' <<<"$3")
  if [ "${others:-1}" -eq 0 ] && [ "${count:-0}" -gt 0 ]; then return 1; fi
  printf '%-24s %3s clients  FAILED: %s answers other than 200 of %s\n' "$1" "$2" "${others:-?}" "${count:-0}"
  failed=1
}

# CPU time (clock ticks) used so far by the given processes.
ticks() { local t=0 pid; for pid in "$@"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done; echo "$t"; }
nginx_pids() { pgrep -P "$(cat "$work/nginx.pid")"; }

declare -A nginx_rps
run() {  # name url clients pids... -> requests/s, p99, server CPU per request, share of nginx's rate
  local name=$1 url=$2 clients=$3; shift 3
  local before out after rps p99 count share=""
  before=$(ticks "$@")
  out=$(wrk -t "$(wrk_threads "$clients")" -c "$clients" -d "${duration}s" --latency -H "Connection: close" \
    -s "$work/status.lua" "$url")
  after=$(ticks "$@")
  run_failed "$name" "$clients" "$out" && return 0
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  count=$(awk '/requests in/ {print $1}' <<<"$out")
  if [ "$name" = nginx ]; then nginx_rps[$clients]=$rps
  elif [ -n "${nginx_rps[$clients]:-}" ]; then share=$(awk -v a="$rps" -v b="${nginx_rps[$clients]}" 'BEGIN {printf "%.2f of nginx", a / b}'); fi
  local cpu=$(( (after - before) * 1000000 / $(getconf CLK_TCK) / (count > 0 ? count : 1) ))
  printf '%-24s %3s clients  %10s req/s  p99 %-9s server CPU %4s us/request  %s\n' "$name" "$clients" "$rps" "$p99" \
    "$cpu" "$share"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$clients" "$rps" "$p99" "$cpu" "${share%% *}" >>"$work/runs.tsv"
}

if [ "${RELAYDEN_BENCH_MEMORY:-1}" != 0 ]; then
  # 100,000 requests: 8 wrk threads stop after 12,500 each, and each notes that it has;
  # wrk itself would wait out its whole duration.
  { cat "$work/status.lua"; cat <<LUA
local count = 0
request = function()
  count = count + 1
  if count > 12500 then
    local done = io.open("$work/budget.done", "a")
    done:write("done\\n")
    done:close()
    wrk.thread:stop()
  end
  return wrk.format("GET", "/v1/models", { ["Connection"] = "close" })
end
LUA
  } >"$work/budget.lua"
  for server in "${servers[@]}"; do
    start_server "$server"
    rss_idle=$(rss)
    : >"$work/budget.done"
    wrk -t 8 -c 8 -d 300s -s "$work/budget.lua" "http://127.0.0.1:$port/v1/models" >"$work/budget.out" &
    budget_pid=$!
    while kill -0 "$budget_pid" 2>/dev/null && [ "$(wc -l <"$work/budget.done")" -lt 8 ]; do sleep 0.1; done
    kill -INT "$budget_pid" 2>/dev/null || true
    wait "$budget_pid" || true
    rss_busy=$(rss)
    sleep 12  # idle connection threads end after 10 s
    rss_after=$(rss)
    echo "$server resident memory: idle ${rss_idle} kB; right after 100,000 requests ${rss_busy} kB; 12 s later ${rss_after} kB"
    awk '/requests in/ {print "  (budget run: " $1 " requests)"}' "$work/budget.out"
    run_failed "$server (memory run)" 8 "$(cat "$work/budget.out")" || true
    stop_server
  done
fi

rounds="${RELAYDEN_BENCH_ROUNDS:-1}"
echo "GET /v1/models, Connection: close, ${duration}s per run"
for round in $(seq "$rounds"); do
  [ "$rounds" -gt 1 ] && echo "round $round of $rounds"
  for clients in 1 8 64; do
    # shellcheck disable=SC2046
    [ -z "$nginx_started" ] || run nginx "http://127.0.0.1:$nginx_port/v1/models" "$clients" $(nginx_pids)
    for server in "${servers[@]}"; do
      start_server "$server"
      run "$server" "http://127.0.0.1:$port/v1/models" "$clients" "$server_pid"
      stop_server
    done
  done
done
if [ "$rounds" -gt 1 ]; then
  echo "median of $rounds rounds"
  python3 - "$work/runs.tsv" <<'PY'
import collections, statistics, sys
def microseconds(text):
    for unit, scale in (("us", 1), ("ms", 1e3), ("s", 1e6)):
        if text.endswith(unit):
            return float(text[: -len(unit)]) * scale
    return float("nan")
runs = collections.defaultdict(list)
order = []
for line in open(sys.argv[1]):
    name, clients, rps, p99, cpu, share = line.rstrip("\n").split("\t")
    if (name, clients) not in runs:
        order.append((name, clients))
    runs[(name, clients)].append((float(rps), microseconds(p99), float(cpu), float(share) if share else None))
for key in order:
    rows = runs[key]
    shares = [r[3] for r in rows if r[3] is not None]
    share = "%.2f of nginx (%s)" % (statistics.median(shares), " ".join("%.2f" % s for s in shares)) if shares else ""
    print("%-24s %3s clients  %10.0f req/s  p99 %7.0fus  server CPU %4.0f us/request  %s" % (
        key[0], key[1], statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows),
        statistics.median(r[2] for r in rows), share))
PY
fi
if [ -n "$failed" ]; then
  echo "some runs had answers other than 200: their figures are left out" >&2
  exit 1
fi
