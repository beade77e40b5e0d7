#!/usr/bin/env bash
# Batches against a throttling service, on the local emulator.
#   1. The emulator capped at 4 API requests in flight per key, 100 ms latency
#      on every API call, 429 beyond the cap; small text inputs at -j 16:
#      80 inputs (RUNS_CAPPED runs) and 400 inputs (one run). For each run:
#      failed inputs (want 0), wall time against the ideal of ceil(n/4)
#      rounds of one upload plus one parse and their ratio (want <= 1.2x), the
#      429s the emulator sent, the most requests it admitted at once, and for
#      the last run of each size the level of inputs in flight over time (the
#      -v lines, stamped with the seconds since the start).
#   2. Without a cap: 200 inputs, -j 16, 100 ms latency (the run of
#      bench/many.sh), this build against a base build when BASE names one
#      (its build directory, e.g. BASE=../main/build): adapting costs nothing
#      when nothing throttles.
# Usage: bench/throttle.sh [build-dir]   (default: build; use a Release build)
# Settings from the environment: LATENCY_MS (100), CAP (4), JOBS (16),
# RUNS (5), RUNS_CAPPED (3), RETRY_AFTER_MS (100, sent with each 429), BASE.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/emulator.bash
latency=${LATENCY_MS:-100}
cap=${CAP:-4}
jobs=${JOBS:-16}
runs=${RUNS:-5}
runs_capped=${RUNS_CAPPED:-3}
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
make_inputs "$work/in80" 80
make_inputs "$work/in400" 400
make_inputs "$work/in200" 200

export ZELVORA_BASE_URL=$api ZELVORA_API_KEY=bench-key HOME=$work XDG_CACHE_HOME=$work/cache
unset ZELVORA_LOG NO_COLOR
export ZELVORA_TELEMETRY=0 DO_NOT_TRACK=1

# One capped run: capped_run <inputs> <count> <out-dir>; the -v lines go to
# $work/verbose.txt.
capped_run() {
  local in=$1 n=$2 out=$3 start end status wall_ms rounds ideal_ms written failed
  rm -rf "$out"
  ctl reset '{}'
  ctl latency "{\"op\":\"*\",\"ms\":$latency}"
  ctl throttle "{\"max_in_flight\":$cap,\"retry_after\":0,\"retry_after_ms\":$retry_ms}"
  start=$EPOCHREALTIME
  set +e
  "$zv" parse "$in" -j "$jobs" -q -v --out-dir "$out" 2>&1 >/dev/null |
    while IFS= read -r line; do
      awk -v s="$start" -v n="$EPOCHREALTIME" -v l="$line" 'BEGIN { printf "%7.2fs %s\n", n - s, l }'
    done >"$work/verbose.txt"
  status=${PIPESTATUS[0]}
  set -e
  end=$EPOCHREALTIME
  wall_ms=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%d", (e - s) * 1000 }')
  rounds=$(((n + cap - 1) / cap))
  ideal_ms=$((rounds * 2 * latency))
  written=$(find "$out" -type f -name '*.md' | wc -l)
  failed=$(grep -c '✖' "$work/verbose.txt" || true)
  echo "  exit $status; $written of $n written; failure lines: $failed;" \
    "wall $wall_ms ms; ideal $rounds rounds x (upload + parse) = $ideal_ms ms;" \
    "$(awk -v w="$wall_ms" -v i="$ideal_ms" 'BEGIN { printf "%.2fx ideal", w / i }');" \
    "429s sent: $(stat_of throttled); most admitted at once: $(stat_of peak_in_flight)"
  ctl throttle '{}'
}

levels() {
  echo "  level over time (-v):"
  grep 'in flight' "$work/verbose.txt" | sed 's/^/    /' || echo "    (no change)"
}

for n in 80 400; do
  count=$runs_capped
  ((n > 80)) && count=1
  echo "== $n inputs, -j $jobs, emulator capped at $cap in flight, ${latency} ms per API call," \
    "429 with Retry-After-Ms $retry_ms (want <= 1.2x ideal)"
  echo "  load: $(uptime | sed 's/.*load average/load average/')"
  for ((r = 0; r < count; r++)); do capped_run "$work/in$n" "$n" "$work/out$n"; done
  levels
done

echo "== no cap: 200 inputs, -j $jobs, ${latency} ms per API call"
echo "  load: $(uptime | sed 's/.*load average/load average/')"
ctl reset '{}'
ctl latency "{\"op\":\"*\",\"ms\":$latency}"
cmds=("$zv parse $work/in200 -j $jobs -o md -q")
[[ -n $base ]] && cmds+=("$base/zelvora parse $work/in200 -j $jobs -o md -q")
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/wall.json" "${cmds[@]}" 2>&1 | sed 's/^/  /'
rounds=$(((200 + jobs - 1) / jobs))
echo "  ideal: $rounds rounds x (upload + parse) = $((rounds * 2 * latency)) ms"
