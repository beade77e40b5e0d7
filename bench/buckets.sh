#!/usr/bin/env bash
# Batches over objects in a bucket (s3rver on loopback) against the local
# emulator, which fetches each object from its presigned address.
#   1. Peak resident memory (/usr/bin/time -v) of a dry run listing 1,000
#      and 10,000 objects (--dry-run -o id): the listing goes page by page.
#   2. Wall time (hyperfine) of 1,000 s3:// inputs at -j 16 against the same
#      1,000 documents as local files, LATENCY_MS on every API call.
# Usage: bench/buckets.sh [build-dir]   (default: build; use a Release build)
# Settings from the environment: LATENCY_MS (50), JOBS (16), RUNS (3).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
latency=${LATENCY_MS:-50}
jobs=${JOBS:-16}
runs=${RUNS:-3}

# s3rver first: the emulator must be told its port.
s3dir=$(mktemp -d "${TMPDIR:-/tmp}/zelvora-bench-s3.XXXXXX")
mkdir -p "$s3dir/data"
setsid scripts/s3rver -d "$s3dir/data" -a 127.0.0.1 -p 0 --configure-bucket docs >"$s3dir/out" 2>&1 &
s3_pid=$!
stop_s3() {
  kill -TERM -- "-$s3_pid" 2>/dev/null || true
  wait "$s3_pid" 2>/dev/null || true
  rm -rf "$s3dir"
}
for _ in $(seq 600); do
  grep -q "listening on" "$s3dir/out" && break
  kill -0 "$s3_pid" 2>/dev/null || { cat "$s3dir/out" >&2; exit 1; }
  sleep 0.5
done
s3port=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$s3dir/out" | cut -d: -f2)
[[ -n $s3port ]] || { echo "s3rver did not start" >&2; stop_s3; exit 1; }

source bench/emulator.bash
start_emulator "$build" buckets --allow-fetch "127.0.0.1:$s3port"
trap 'stop_emulator; stop_s3' EXIT

# count objects under PREFIX, and the same files under $work/PREFIX, put
# with one curl over kept connections.
make_objects() {  # prefix count
  local cfg=$work/put-$1.cfg
  mkdir -p "$work/$1"
  awk -v dir="$work/$1" -v n="$2" -v port="$s3port" -v prefix="$1" 'BEGIN {
    for (i = 0; i < n; i++) {
      name = sprintf("doc%05d.txt", i)
      printf "Document %d\nVendor: Acme Corp\nTotal: %d.00\n", i, i > (dir "/" name)
      close(dir "/" name)
      printf "url = \"http://127.0.0.1:%s/docs/%s/%s\"\nupload-file = \"%s/%s\"\noutput = \"/dev/null\"\n",
        port, prefix, name, dir, name
    }
  }' >"$cfg"
  curl -sf --no-progress-meter --parallel --parallel-max 16 -K "$cfg"
}
make_objects in1000 1000
make_objects in10000 10000

export ZELVORA_BASE_URL=$api ZELVORA_API_KEY=bench-key HOME=$work XDG_CACHE_HOME=$work/cache
export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_REGION=us-east-1
export AWS_ENDPOINT_URL_S3=http://127.0.0.1:$s3port
unset ZELVORA_LOG NO_COLOR AWS_PROFILE AWS_SESSION_TOKEN
export ZELVORA_TELEMETRY=0 DO_NOT_TRACK=1

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
echo "== peak resident memory, --dry-run -o id over a listed prefix"
m1=$(peak "$zv" parse s3://docs/in1000/ --dry-run -o id -q)
m10=$(peak "$zv" parse s3://docs/in10000/ --dry-run -o id -q)
echo "  1,000 objects: $m1 kB; 10,000 objects: $m10 kB"
awk -v a="$m1" -v b="$m10" 'BEGIN { printf "  10,000 / 1,000: %.2fx\n", b / a }'

echo "== 1,000 inputs, -j $jobs, ${latency} ms per API call: s3:// objects vs local files"
ctl latency "{\"op\":\"*\",\"ms\":$latency}"
hyperfine -N --runs "$runs" --export-markdown "$work/wall.md" \
  "$zv parse s3://docs/in1000/ -j $jobs -o id -q" \
  "$zv parse $work/in1000 -j $jobs -o id -q" 2>&1 | sed 's/^/  /'
