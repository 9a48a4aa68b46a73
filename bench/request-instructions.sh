#!/usr/bin/env bash
# What the server itself spends on one request, run by hand, for any number of builds side by
# side (say a build of main and one of a branch):
#   - the ordinary chat request: the captured OpenCode one (10 tools, 31 KB, streamed), through
#     the real bridge with its scripted driver;
#   - a streamed answer of 5 MB of text beyond ASCII, from the same bridge, read whole;
#   - a count of input tokens of 10 MB (POST /v1/responses/input_tokens), back to back.
# For each: instructions per request, counted by callgrind as the difference between a server that
# answered 1 + N requests and one that answered 1 (so start, warm-up and stop cancel out), with the
# inclusive count of the functions named in RELAYDEN_BENCH_FUNCTIONS; then server CPU and page
# faults per request without valgrind, from /proc over RELAYDEN_BENCH_CPU_RUNS sequential requests
# (default 200, a tenth of it for the large ones), the builds taking turns RELAYDEN_BENCH_ROUNDS
# times (default 3, the median kept).
# Needs valgrind (callgrind_annotate), curl, python3 and node.
#
#   bash bench/request-instructions.sh path/to/relayden-testserver [more servers...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  echo "usage: bash bench/request-instructions.sh path/to/relayden-testserver [more servers...]" >&2
  exit 2
fi
servers=("$@")
measured="${RELAYDEN_BENCH_REQUESTS:-10}"
cpu_runs="${RELAYDEN_BENCH_CPU_RUNS:-200}"
rounds="${RELAYDEN_BENCH_ROUNDS:-3}"
functions="${RELAYDEN_BENCH_FUNCTIONS:-preferredBridgeCanonicals shouldWithholdText owedFinalText graphemeCount}"

work=$(mktemp -d)
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true; fi
  server_pid=""
}
trap 'stop_server; rm -rf "$work"' EXIT

# The captured request; a request for the long answer, and its scenario for the bridge: the
# end-to-end bench's, with a rule that streams 5 MB of mixed text in pieces of 20,000 characters.
# The bridge reads its scenario for every run: the other cases keep to the small one.
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
for line in open("tests/fixtures/captures/opencode.jsonl"):
    request = json.loads(line)
    body = request["body"]
    if isinstance(body, dict) and len(body.get("tools", [])) == 10:
        open(f"{work}/chat.json", "w").write(json.dumps(body))
        break
unit = "Caf\u00e9 na\u00efve e\u0301t\u00e9 \U0001F44D\U0001F3FD ok, \u65e5\u672c\u8a9e\u306e\u6587. "
text = unit * (5_000_000 // len(unit.encode()) + 1)
scenario = json.load(open("bench/e2e-scenario.json"))
scenario["rules"].insert(0, {"when": {"promptIncludes": ["bench:long"]},
                             "reply": {"events": [{"textChunks": {"text": text, "size": 20000}}]}})
json.dump(scenario, open(f"{work}/long-scenario.json", "w"), ensure_ascii=False)
json.dump({"model": "composer-2.5", "stream": True, "stream_options": {"include_usage": True},
           "messages": [{"role": "user", "content": "bench:long"}]}, open(f"{work}/answer.json", "w"))
json.dump({"model": "composer-2.5", "input": "w" * (10 << 20)}, open(f"{work}/tokens.json", "w"))
PY

export RELAYDEN_API_KEY=sk-bench-key RELAYDEN_TESTSERVER_KEY=sk-bench-key
export RELAYDEN_BRIDGE_DRIVER=scripted

start_server() {  # case program args... -> server_pid, port
  local scenario=$PWD/bench/e2e-scenario.json out=$work/server.out
  [ "$1" = answer ] && scenario=$work/long-scenario.json
  shift
  : >"$out"
  RELAYDEN_BRIDGE_SCENARIO=$scenario "$@" --port 0 >"$out" 2>&1 &
  server_pid=$!
  for _ in $(seq 600); do grep -q listening "$out" && break; sleep 0.1; done
  port=$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\)/v1.*|\1|p' "$out" | head -1)
  [ -n "$port" ] || { echo "the server did not start:" >&2; cat "$out" >&2; exit 1; }
}
cases=(chat answer tokens)
declare -A path=([chat]=/v1/chat/completions [answer]=/v1/chat/completions [tokens]=/v1/responses/input_tokens)
send() {  # case: one request, read whole
  curl -sS -N --fail --max-time 600 -o /dev/null -H 'Content-Type: application/json' \
    --data-binary @"$work/$1.json" "http://127.0.0.1:$port${path[$1]}"
}
# The large cases cost a hundred ordinary requests: a few are enough.
share() {  # case count divisor
  if [ "$1" = chat ]; then echo "$2"; else echo $(( $2 / $3 > 0 ? $2 / $3 : 1 )); fi
}

# Instructions of a callgrind run that answered `count` requests, and its callgrind file.
callgrind_run() {  # program case count
  local out="$work/callgrind.$RANDOM"
  start_server "$2" valgrind --tool=callgrind --callgrind-out-file="$out" "$1"
  for _ in $(seq "$3"); do send "$2"; done
  stop_server
  echo "$out"
}
total() { sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$1"; }
inclusive() {  # callgrind-file function -> instructions spent in it and below
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
    awk -v f="$2" '$0 ~ f { gsub(",", "", $1); if ($1 + 0 > best) best = $1 + 0 } END { printf "%.0f\n", best }'
}

echo "instructions per request (callgrind: 1 + n requests against 1; n = $measured, $(share answer "$measured" 5) for the large ones)"
for case in "${cases[@]}"; do
  n=$(share "$case" "$measured" 5)
  for server in "${servers[@]}"; do
    base=$(callgrind_run "$server" "$case" 1)
    more=$(callgrind_run "$server" "$case" $((1 + n)))
    per=$(( ($(total "$more") - $(total "$base")) / n ))
    line=$(printf '%-6s %-40s %12d' "$case" "$server" "$per")
    for f in $functions; do
      k=$(( ($(inclusive "$more" "$f") - $(inclusive "$base" "$f")) / n ))
      [ "$k" -gt 0 ] && line+=$(printf '  %s %d' "$f" "$k")
    done
    echo "$line"
  done
done

# Server CPU (clock ticks, user and system) and minor page faults so far.
usage() { awk '{print $14 + $15, $10}' "/proc/$1/stat"; }
declare -A cpu faults
for round in $(seq "$rounds"); do
  for case in "${cases[@]}"; do
    runs=$(share "$case" "$cpu_runs" 10)
    for server in "${servers[@]}"; do
      start_server "$case" "$server"
      send "$case"
      read -r ticks0 faults0 < <(usage "$server_pid")
      for _ in $(seq "$runs"); do send "$case"; done
      read -r ticks1 faults1 < <(usage "$server_pid")
      stop_server
      cpu["$case $server"]+="$(( (ticks1 - ticks0) * 1000000 / $(getconf CLK_TCK) / runs )) "
      faults["$case $server"]+="$(( (faults1 - faults0) / runs )) "
    done
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
echo "server CPU (us) and page faults per request, median of $rounds rounds (each round's figures)"
for case in "${cases[@]}"; do
  for server in "${servers[@]}"; do
    c=${cpu["$case $server"]} f=${faults["$case $server"]}
    printf '%-6s %-40s %9s us %7s faults   (%s; %s)\n' "$case" "$server" "$(median "$c")" "$(median "$f")" "${c% }" "${f% }"
  done
done
