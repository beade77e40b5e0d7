#!/usr/bin/env bash
# One slow input among many quick ones, on the local emulator: 101 small
# text inputs at -j 8 with --out-dir, 100 ms latency on every API call, and
# the first parse request held for SLOW_S (20) seconds more. Outputs settle
# as they finish, so the quick inputs go on around the slow one: the wall
# time is compared with SLOW_S plus the ideal time of the 100 quick ones on
# the other 7 places (want <= 1.15x), and with SLOW_S alone (the best any
# order could do). Also prints when the last quick output was written.
# Usage: bench/slowinput.sh [build-dir]   (default: build; use a Release build)
# Settings from the environment: SLOW_S (20), LATENCY_MS (100), JOBS (8), N (100).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/emulator.bash
slow_s=${SLOW_S:-20}
latency=${LATENCY_MS:-100}
jobs=${JOBS:-8}
n=${N:-100}
start_emulator "${1:-build}" slowinput

mkdir -p "$work/in"
for ((i = 0; i <= n; i++)); do
  printf 'Document %d\n' "$i" >"$work/in/doc$(printf %04d "$i").txt"
done
export ZELVORA_BASE_URL=$api ZELVORA_API_KEY=bench-key HOME=$work XDG_CACHE_HOME=$work/cache
unset ZELVORA_LOG NO_COLOR
export ZELVORA_TELEMETRY=0 DO_NOT_TRACK=1

ctl reset '{}'
ctl latency "{\"op\":\"*\",\"ms\":$latency}"
ctl script "{\"method\":\"POST\",\"path\":\"/parse\",\"delay_ms\":$((slow_s * 1000)),\"times\":1}"
start=$EPOCHREALTIME
"$zv" parse "$work/in" -j "$jobs" -q --out-dir "$work/out"
end=$EPOCHREALTIME
written=$(find "$work/out" -maxdepth 1 -name '*.parse.md' | wc -l)
last_quick=$(find "$work/out" -maxdepth 1 -name '*.parse.md' -printf '%T@\n' | sort -n | tail -2 | head -1)
# Each quick input is one upload and one parse; they share jobs - 1 places.
rounds=$(((n + jobs - 2) / (jobs - 1)))
awk -v s="$start" -v e="$end" -v slow="$slow_s" -v r="$rounds" -v lat="$latency" -v w="$written" -v lq="$last_quick" -v n="$n" 'BEGIN {
  wall = e - s; rest = r * 2 * lat / 1000
  printf "%d of %d outputs written\n", w, n + 1
  printf "wall %.2f s; quick inputs all written after %.2f s\n", wall, lq - s
  printf "against %d s + ideal rest %.2f s = %.2f s: %.3fx (want <= 1.15x)\n", slow, rest, slow + rest, wall / (slow + rest)
  printf "against %d s alone: %.3fx\n", slow, wall / slow
}'
