#!/usr/bin/env bash
# Many inputs in parallel against the local emulator.
#   1. 200 small text inputs, -j 16, 100 ms latency on every API call: wall
#      time (hyperfine) against the ideal of ceil(200/16) rounds of one
#      upload plus one parse, and the TCP connections the emulator accepted.
#   2. Peak resident memory (/usr/bin/time -v) of the same run with --out-dir
#      for 200 and for 2,000 inputs.
# Usage: bench/many.sh [build-dir]   (default: build; use a Release build)
# Settings from the environment: LATENCY_MS (100), JOBS (16), RUNS (5).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
latency=${LATENCY_MS:-100}
jobs=${JOBS:-16}
runs=${RUNS:-5}

source bench/emulator.bash
start_emulator "$build" many

# Accepted connections so far, this call's own included.
connections() { curl -sf "$control/stats" | grep -o '"connections":[0-9]*' | cut -d: -f2; }
prepare() {
  ctl reset '{}'
  ctl latency "{\"op\":\"*\",\"ms\":$latency}"
}

make_inputs() {  # dir count
  mkdir -p "$1"
  for ((i = 0; i < $2; i++)); do
    printf 'Document %d\nVendor: Acme Corp\nTotal: %d.00\n' "$i" "$i" >"$1/doc$(printf %05d "$i").txt"
  done
}
make_inputs "$work/in200" 200
make_inputs "$work/in2000" 2000

export ZELVORA_BASE_URL=$api ZELVORA_API_KEY=bench-key HOME=$work XDG_CACHE_HOME=$work/cache
unset ZELVORA_LOG NO_COLOR
export ZELVORA_TELEMETRY=0 DO_NOT_TRACK=1

rounds=$(((200 + jobs - 1) / jobs))
ideal_ms=$((rounds * 2 * latency))

echo "== 200 inputs, -j $jobs, ${latency} ms per API call"
prepare
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/wall.json" \
  "$zv parse $work/in200 -j $jobs -o md -q" 2>&1 | sed 's/^/  /'
stat() { grep -o "\"$1\": *[0-9.e+-]*" "$work/wall.json" | head -1 | awk '{printf "%d", $2 * 1000}'; }
median=$(stat median)
best=$(stat min)
echo "  ideal: $rounds rounds x (upload + parse) = $rounds x $((2 * latency)) ms = $ideal_ms ms"
awk -v m="$median" -v b="$best" -v i="$ideal_ms" \
  'BEGIN { printf "  median %d ms = %+.1f%% over ideal; best %d ms = %+.1f%%\n", m, (m - i) * 100 / i, b, (b - i) * 100 / i }'

prepare
before=$(connections)
"$zv" parse "$work/in200" -j "$jobs" -o md -q >/dev/null
after=$(connections)
echo "  TCP connections accepted for one run: $((after - before - 1)) (-j $jobs)"

echo "== peak resident memory with --out-dir, -j $jobs, ${latency} ms per API call"
for n in 200 2000; do
  prepare
  rm -rf "$work/out$n"
  /usr/bin/time -v "$zv" parse "$work/in$n" -j "$jobs" -q --out-dir "$work/out$n" \
    >/dev/null 2>"$work/time$n.txt"
  rss=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/time$n.txt")
  wall=$(awk '/Elapsed \(wall clock\)/ {print $NF}' "$work/time$n.txt")
  files=$(find "$work/out$n" -type f | wc -l)
  echo "  $n inputs: peak RSS $rss KiB, wall $wall, $files files written"
done
