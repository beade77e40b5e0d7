#!/usr/bin/env bash
# Two builds of zelvora side by side in one run, against one emulator, for a
# change that must not slow them down (hyperfine alternates the commands):
#   1. many inputs: N_MANY small inputs at -j 16 with 100 ms latency on every
#      API call, and N_TINY tiny inputs at -j 16 with none;
#   2. batch re-run: --skip-done over N_SKIP finished inputs (each build its
#      own finished folder);
#   3. large results: a SIZE_MB megabyte parse result printed by `zelvora
#      job` with -o json and -o md.
# Prints each pair's medians and the second build's ratio to the first.
# Usage: bench/compare.sh <old-zelvora> <new-zelvora> [build-dir]
# Settings: N_MANY (200), N_TINY (5000), N_SKIP (2000), SIZE_MB (50), RUNS (5).
set -euo pipefail
cd "$(dirname "$0")/.."
old=$(realpath "$1")
new=$(realpath "$2")
build=${3:-build}
n_many=${N_MANY:-200}
n_tiny=${N_TINY:-5000}
n_skip=${N_SKIP:-2000}
size_mb=${SIZE_MB:-50}
runs=${RUNS:-5}
for tool in hyperfine jq python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

source bench/emulator.bash
start_emulator "$build" compare --keys bench-key --max-upload 1000000000
export ZELVORA_BASE_URL=$api ZELVORA_API_KEY=bench-key HOME=$work XDG_CACHE_HOME=$work/cache
unset ZELVORA_LOG NO_COLOR
export ZELVORA_TELEMETRY=0 DO_NOT_TRACK=1
cd "$work"
echo "load: $(uptime | sed 's/.*load average/load average/')"

make_inputs() {  # dir count
  mkdir -p "$1"
  awk -v d="$1" -v n="$2" 'BEGIN {
    for (i = 0; i < n; i++) { f = sprintf("%s/doc%06d.txt", d, i); printf "Document %d\nVendor: Acme\n", i > f; close(f) } }'
}
# side NAME OLD-CMD NEW-CMD [hyperfine options...]: both, alternating.
side() {
  local name=$1 a=$2 b=$3
  shift 3
  hyperfine -N --runs "$runs" "$@" --export-json "$name.json" -n old "$a" -n new "$b" >/dev/null 2>"$name.err" ||
    { cat "$name.err" >&2; exit 1; }
  jq -r --arg n "$name" '.results as $r | ($r[0].median) as $o | ($r[1].median) as $w |
    "  \($n): old \($o * 1000 | floor) ms, new \($w * 1000 | floor) ms: \($w / $o * 1000 | floor / 1000)x"' "$name.json"
}

echo "== 1. many inputs"
make_inputs many "$n_many"
ctl latency '{"op":"*","ms":100}'
side many "$old parse many -j 16 -q --out-dir out-many-old" "$new parse many -j 16 -q --out-dir out-many-new"
ctl reset '{}'
make_inputs tiny "$n_tiny"
side tiny "$old parse tiny -j 16 -q --out-dir out-tiny-old" "$new parse tiny -j 16 -q --out-dir out-tiny-new"

echo "== 2. batch re-run"
make_inputs skip "$n_skip"
for v in old new; do "${!v}" parse skip --out-dir "skip-$v" --skip-done -j 16 -q; done
side rerun "$old parse skip --out-dir skip-old --skip-done -j 16 -q" \
  "$new parse skip --out-dir skip-new --skip-done -j 16 -q" --warmup 1

echo "== 3. large results"
"$new" parse "$OLDPWD/examples/sample.pdf" -o json -q >base.json
python3 - base.json "$size_mb" >record.json <<'PY'
import json, sys
ans = json.load(open(sys.argv[1]))
chunks = ans["result"]["chunks"]
per = sum(len(json.dumps(c, separators=(",", ":"))) + 1 for c in chunks) / len(chunks)
out = []
for i in range(max(1, int(float(sys.argv[2]) * 1e6 / per))):
    c = json.loads(json.dumps(chunks[i % len(chunks)]))
    c["content"] = "%s (%d)" % (c.get("content", ""), i)
    out.append(c)
ans["result"]["chunks"] = out
ans["job_id"] = "big"
text = json.dumps(ans, separators=(",", ":"), ensure_ascii=False)
record = '{"job_id":"big","status":"Completed","type":"Parse","progress":1,"result":%s}' % text
json.dump({"path": "/job/big", "method": "GET", "body": record, "times": 0}, sys.stdout)
PY
ctl script @record.json
for f in json md; do
  side "large-$f" "$old job big -o $f" "$new job big -o $f" --output=pipe
done
