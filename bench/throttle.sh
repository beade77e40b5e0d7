#!/usr/bin/env bash
# Batches against a throttling service, on the local emulator.
#   1. 400 small text inputs, -j 16, the emulator capped at 4 API requests in
#      flight per key and 100 ms latency on every API call: failed inputs
#      (want 0), wall time against the ideal of ceil(400/4) rounds of one
#      upload plus one parse, the 429s the emulator sent, the most requests
#      it admitted at once, and the level of inputs in flight over time (the
#      -v lines, stamped with the seconds since the start).
#   2. Without a cap: 200 inputs, -j 16, 100 ms latency (the run of
#      bench/many.sh), this build against a base build when BASE names one
#      (its build directory, e.g. BASE=../main/build): adapting costs nothing
#      when nothing throttles.
# Usage: bench/throttle.sh [build-dir]   (default: build; use a Release build)
# Settings from the environment: LATENCY_MS (100), CAP (4), JOBS (16),
# RUNS (5), RETRY_AFTER_MS (100, sent with each 429), BASE.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/emulator.bash
latency=${LATENCY_MS:-100}
cap=${CAP:-4}
jobs=${JOBS:-16}
runs=${RUNS:-5}
retry_ms=${RETRY_AFTER_MS:-100}
base=${BASE:-}
start_emulator "${1:-build}" throttle

stat_of() { curl -sf "$control/stats" | grep -o "\"$1\":[0-9]*" | cut -d: -f2; }

make_inputs() {  # dir count
  mkdir -p "$1"
  for ((i = 0; i < $2; i++)); do
    printf 'Document %d\nVendor: Acme Corp\nTotal: %d.00\n' "$i" "$i" >"$1/doc$(printf %05d "$i").txt"
  done
}
make_inputs "$work/in400" 400
make_inputs "$work/in200" 200

export ZELVORA_BASE_URL=$api ZELVORA_API_KEY=bench-key HOME=$work XDG_CACHE_HOME=$work/cache
unset ZELVORA_LOG NO_COLOR
export ZELVORA_TELEMETRY=0 DO_NOT_TRACK=1

echo "== 400 inputs, -j $jobs, emulator capped at $cap in flight, ${latency} ms per API call, 429 with Retry-After-Ms $retry_ms"
echo "  load: $(uptime | sed 's/.*load average/load average/')"
ctl reset '{}'
ctl latency "{\"op\":\"*\",\"ms\":$latency}"
ctl throttle "{\"max_in_flight\":$cap,\"retry_after\":0,\"retry_after_ms\":$retry_ms}"
start=$EPOCHREALTIME
set +e
"$zv" parse "$work/in400" -j "$jobs" -q -v --out-dir "$work/out400" 2>&1 >/dev/null |
  while IFS= read -r line; do
    awk -v s="$start" -v n="$EPOCHREALTIME" -v l="$line" 'BEGIN { printf "%7.2fs %s\n", n - s, l }'
  done >"$work/verbose.txt"
status=${PIPESTATUS[0]}
set -e
end=$EPOCHREALTIME
wall_ms=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%d", (e - s) * 1000 }')
rounds=$(((400 + cap - 1) / cap))
ideal_ms=$((rounds * 2 * latency))
written=$(find "$work/out400" -type f -name '*.md' | wc -l)
failed=$(grep -c '✖' "$work/verbose.txt" || true)
echo "  exit status $status; $written of 400 written; failure lines: $failed"
echo "  wall $wall_ms ms; ideal $rounds rounds x (upload + parse) = $ideal_ms ms;" \
  "$(awk -v w="$wall_ms" -v i="$ideal_ms" 'BEGIN { printf "%.2fx ideal (want <= 1.25x)", w / i }')"
echo "  429s sent: $(stat_of throttled); most admitted at once: $(stat_of peak_in_flight)"
echo "  level over time (-v):"
grep 'in flight' "$work/verbose.txt" | sed 's/^/    /' || echo "    (no change)"
ctl throttle '{}'

echo "== no cap: 200 inputs, -j $jobs, ${latency} ms per API call"
echo "  load: $(uptime | sed 's/.*load average/load average/')"
ctl reset '{}'
ctl latency "{\"op\":\"*\",\"ms\":$latency}"
cmds=("$zv parse $work/in200 -j $jobs -o md -q")
[[ -n $base ]] && cmds+=("$base/zelvora parse $work/in200 -j $jobs -o md -q")
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/wall.json" "${cmds[@]}" 2>&1 | sed 's/^/  /'
rounds=$(((200 + jobs - 1) / jobs))
echo "  ideal: $rounds rounds x (upload + parse) = $((rounds * 2 * latency)) ms"
