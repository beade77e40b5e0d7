#!/usr/bin/env bash
# Batches against the local emulator (0 ms latency):
#   1. A --skip-done re-run of a finished N_SKIP-input --out-dir batch: the
#      requests it makes (the emulator's log; should be none) and its wall
#      time (hyperfine) against `find` over the same folder plus the start
#      of the program (zelvora --version).
#   2. --inputs-from with N_LIST and N_LIST/10 handles, --dry-run -q -o id
#      (offline): peak resident memory of each and the time per input.
#   3. N_TINY tiny inputs with -j JOBS: inputs per second against the same
#      upload and parse calls made by curl --parallel with keep-alive.
#   4. 4 shards by GNU parallel over N_SHARD inputs into one folder: every
#      input written once, every input in exactly one report line.
# Usage: bench/batch.sh [build-dir]   (default: build; use a Release build)
# Settings from the environment: N_SKIP (2000), N_LIST (1000000),
# N_TINY (20000), N_SHARD (2000), JOBS (16), RUNS (5).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for tool in hyperfine curl jq parallel /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
n_skip=${N_SKIP:-2000}
n_list=${N_LIST:-1000000}
n_tiny=${N_TINY:-20000}
n_shard=${N_SHARD:-2000}
jobs=${JOBS:-16}
runs=${RUNS:-5}

source bench/emulator.bash
start_emulator "$build" batch --keys bench-key

# API requests logged so far.
logged() { curl -sf "$control/stats" | jq .requests; }

make_inputs() {  # dir count
  mkdir -p "$1"
  awk -v d="$1" -v n="$2" 'BEGIN {
    for (i = 0; i < n; i++) { f = sprintf("%s/doc%07d.txt", d, i); printf "Document %d\n", i > f; close(f) } }'
}

export ZELVORA_BASE_URL=$api ZELVORA_API_KEY=bench-key HOME=$work XDG_CACHE_HOME=$work/cache
unset ZELVORA_LOG NO_COLOR
export ZELVORA_TELEMETRY=0 DO_NOT_TRACK=1
cd "$work"
echo "load: $(uptime | sed 's/.*load average/load average/')"

echo "== 1. --skip-done re-run of $n_skip finished inputs"
make_inputs skip "$n_skip"
ctl reset '{}'
"$zv" parse skip --out-dir skip-out --skip-done -j "$jobs" -q
before=$(logged)
"$zv" parse skip --out-dir skip-out --skip-done -j "$jobs" -q
echo "  requests made by the re-run: $(($(logged) - before))"
hyperfine -N --warmup 1 --runs "$runs" --export-json skip.json \
  "$zv parse skip --out-dir skip-out --skip-done -j $jobs -q" \
  "find skip -type f" "$zv --version" 2>&1 | sed 's/^/  /'
jq -r '.results | (.[0].median * 1000) as $z | (.[1].median * 1000) as $f | (.[2].median * 1000) as $p |
  "  re-run median \($z | floor) ms; find \($f | floor) ms + process start (zelvora --version) \($p | floor) ms: ratio \($z / ($f + $p) * 100 | floor / 100)"' skip.json

echo "== 2. --inputs-from, offline (--dry-run -q -o id)"
for n in $((n_list / 10)) "$n_list"; do
  seq -f 'zelvora://file-%.0f' 1 "$n" >list$n.txt
  /usr/bin/time -v "$zv" parse --inputs-from list$n.txt --dry-run -q -o id >/dev/null 2>time$n.txt
  rss=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' time$n.txt)
  wall=$(awk '/Elapsed \(wall clock\)/ {print $NF}' time$n.txt)
  secs=$(awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }' <<<"$wall")
  awk -v n="$n" -v r="$rss" -v s="$secs" 'BEGIN { printf "  %d inputs: peak RSS %d KiB, wall %.2f s, %.2f us per input\n", n, r, s, s * 1e6 / n }'
  rm -f list$n.txt
done

echo "== 3. $n_tiny tiny inputs, -j $jobs: zelvora against curl --parallel"
make_inputs tiny "$n_tiny"
ctl reset '{}'
start=$(date +%s.%N)
"$zv" parse tiny -j "$jobs" -q -o id >/dev/null
zv_s=$(echo "$(date +%s.%N) - $start" | bc)
# curl: every upload with keep-alive, then every parse of the returned
# handles, each phase $jobs at a time over reused connections; the time is
# that of the two curl runs.
ctl reset '{}'
mkdir -p up
for f in tiny/*; do
  printf 'url = "%s/upload?extension=txt"\nform = "file=@%s"\nheader = "Authorization: Bearer bench-key"\noutput = "up/%s.json"\nnext\n' \
    "$api" "$f" "${f##*/}"
done >uploads.cfg
sed -i '$d' uploads.cfg  # no empty group after the last "next"
start=$(date +%s.%N)
curl -s --no-progress-meter --parallel --parallel-max "$jobs" -K uploads.cfg
upload_s=$(echo "$(date +%s.%N) - $start" | bc)
find up -name '*.json' -exec cat {} + | jq -r '.file_id' >ids.txt
[[ $(grep -c '^zelvora://' ids.txt) -eq $n_tiny ]] || { echo "curl uploads failed" >&2; exit 1; }
while read -r id; do
  printf 'url = "%s/parse"\nheader = "Authorization: Bearer bench-key"\nheader = "Content-Type: application/json"\ndata = {"input":"%s"}\noutput = /dev/null\nnext\n' "$api" "$id"
done <ids.txt >parses.cfg
sed -i '$d' parses.cfg
start=$(date +%s.%N)
curl -s --no-progress-meter --parallel --parallel-max "$jobs" -K parses.cfg
parse_s=$(echo "$(date +%s.%N) - $start" | bc)
parsed=$(curl -sf "$control/requests" | jq '[.requests[] | select(.op == "parse" and .status == 200)] | length')
[[ $parsed -eq $n_tiny ]] || { echo "curl parses: $parsed of $n_tiny answered 200" >&2; exit 1; }
curl_s=$(echo "$upload_s + $parse_s" | bc)  # the two phases, without making the lists
awk -v n="$n_tiny" -v z="$zv_s" -v c="$curl_s" 'BEGIN {
  printf "  zelvora %.1f s = %.0f inputs/s; curl %.1f s = %.0f inputs/s; zelvora time / curl time %.2f\n",
    z, n / z, c, n / c, z / c }'

echo "== 4. 4 shards by GNU parallel over $n_shard inputs into one folder"
make_inputs shard "$n_shard"
ctl reset '{}'
start=$(date +%s.%N)
parallel --will-cite --halt now,fail=1 -j 4 \
  "$zv" parse shard --out-dir shard-out --skip-done -q -j 4 --shard {}/4 --report report-{}.jsonl ::: 1 2 3 4
wall=$(echo "$(date +%s.%N) - $start" | bc)
files=$(find shard-out -maxdepth 1 -type f | wc -l)
lines=$(cat report-*.jsonl | wc -l)
distinct=$(cat report-*.jsonl | jq -r .input | sort -u | wc -l)
ok=$(cat report-*.jsonl | jq -r .status | grep -cx ok || true)
parses=$(curl -sf "$control/requests" | jq '[.requests[] | select(.op == "parse")] | length')
echo "  wall ${wall} s; $files files for $n_shard inputs; $lines report lines, $distinct distinct inputs, $ok ok; $parses parse requests"
echo "load: $(uptime | sed 's/.*load average/load average/')"
