#!/usr/bin/env bash
# Printing large parse results, against `jq . result.json`.
#   The emulator's own parse result for examples/sample.pdf is repeated
#   chunk by chunk into results of SIZES megabytes (default "5 50"). Each is
#   served as a completed job; `zelvora job <id>` prints it with -o json,
#   -o payload and -o md, alternating with jq, ROUNDS times (default 3):
#   median wall time and peak resident memory (/usr/bin/time) per command.
#   The same result handed out as a link and written with --save, and a
#   -j 4 batch of four parse runs that each come back as that job.
# Targets: every form within 1.0x of jq's wall time; peak memory at most
# 3x the result's size; the batch at most 4x that bound.
# Usage: bench/render.sh [build-dir]   (default: build; use a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
command -v jq >/dev/null || { echo "jq is needed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed" >&2; exit 1; }
sizes=${SIZES:-5 50}
rounds=${ROUNDS:-3}
source bench/emulator.bash
start_emulator "$build" render --max-upload 1000000000

export ZELVORA_BASE_URL=$api ZELVORA_API_KEY=bench-key HOME=$work XDG_CACHE_HOME=$work/cache
unset ZELVORA_LOG NO_COLOR
export ZELVORA_TELEMETRY=0 DO_NOT_TRACK=1

"$zv" parse examples/sample.pdf -o json -q >"$work/base.json"

# gen.py BASE MB ID API WORK: writes ID.json (the answer, compact, as the
# service sends it) and the control calls that serve it as job ID, inline,
# and as job ID-link, whose result comes as a link.
cat >"$work/gen.py" <<'EOF'
import json, sys
base, mb, job, api, work = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
ans = json.load(open(base))
chunks = ans["result"]["chunks"]
per = sum(len(json.dumps(c, separators=(",", ":"))) + 1 for c in chunks) / len(chunks)
out = []
for i in range(max(1, int(mb * 1e6 / per))):
    c = json.loads(json.dumps(chunks[i % len(chunks)]))
    c["content"] = "%s (%d)" % (c.get("content", ""), i)
    out.append(c)
ans["result"]["chunks"] = out
ans["job_id"] = job
text = json.dumps(ans, separators=(",", ":"), ensure_ascii=False)
open(f"{work}/{job}.json", "w").write(text)
record = '{"job_id":"%s","status":"Completed","type":"Parse","progress":1,"result":%s}' % (job, text)
json.dump({"path": f"/job/{job}", "method": "GET", "body": record, "times": 0}, open(f"{work}/{job}.inline", "w"))
# As the service hands out a large result: the answer's "result" member is
# a link to the document that holds it.
blob = json.dumps(ans["result"], separators=(",", ":"), ensure_ascii=False)
json.dump({"path": f"/blob/{job}", "method": "GET", "body": blob, "times": 0}, open(f"{work}/{job}.blob", "w"))
ans["result"] = {"type": "url", "url": f"{api}/blob/{job}", "result_id": job}
link = {"job_id": f"{job}-link", "status": "Completed", "type": "Parse", "result": ans}
json.dump({"path": f"/job/{job}-link", "method": "GET", "json": link, "times": 0}, open(f"{work}/{job}.link", "w"))
print(len(out))
EOF

# measure NAME CMD...: one run; appends "NAME wall_s peak_kib cpu_s" to
# $work/runs.
measure() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" ||
    { echo "failed: $*" >&2; cat "$work/stderr.txt" >&2; exit 1; }
  awk -v n="$name" '{ print n, $1, $2, $3 + $4 }' "$work/time.txt" >>"$work/runs"
}

# median NAME [FIELD]: the median wall time (or CPU time, FIELD 4) of
# NAME's runs.
median() {
  awk -v n="$1" -v f="${2:-2}" '$1 == n { print $f }' "$work/runs" | sort -n |
    awk '{ w[NR] = $1 } END { print (NR % 2) ? w[(NR + 1) / 2] : (w[NR / 2] + w[NR / 2 + 1]) / 2 }'
}
# report NAME BYTES: median wall and CPU time, their ratios to jq's
# medians (not for jq itself) and the largest peak of NAME's runs against
# the result's size.
report() {
  local med cpu peak jqw jqc
  med=$(median "$1")
  cpu=$(median "$1" 4)
  jqw=$(median jq)
  jqc=$(median jq 4)
  peak=$(awk -v n="$1" '$1 == n && $3 > m { m = $3 } END { print m }' "$work/runs")
  awk -v n="$1" -v bytes="$2" -v med="$med" -v cpu="$cpu" -v jqw="$jqw" -v jqc="$jqc" -v peak="$peak" 'BEGIN {
    printf "  %-10s wall %6.2f s", n, med
    if (n != "jq" && jqw > 0) printf " = %.2fx jq", med / jqw
    printf "  cpu %6.2f s", cpu
    if (n != "jq" && jqc > 0) printf " = %.2fx jq", cpu / jqc
    printf "  peak %5.0f MiB = %.2fx the result\n", peak / 1024, peak * 1024 / bytes
  }'
}

echo "== load before: $(uptime | sed 's/.*load average/load average/')"
for mb in $sizes; do
  job="r$mb"
  chunks=$(python3 "$work/gen.py" "$work/base.json" "$mb" "$job" "$api" "$work")
  for kind in inline blob link; do ctl script @"$work/$job.$kind"; done
  bytes=$(stat -c %s "$work/$job.json")
  echo "== $mb MB result: $bytes bytes, $chunks chunks, $rounds alternating rounds"
  : >"$work/runs"
  for ((r = 0; r < rounds; r++)); do
    measure jq jq . "$work/$job.json"
    for f in json payload md; do measure "$f" "$zv" job "$job" -o "$f"; done
    measure link-save "$zv" job "$job-link" -o json --save "$work/saved.json" -q
  done
  "$zv" job "$job" -o json >"$work/printed.json"
  cmp -s "$work/saved.json" "$work/printed.json" || { echo "the link's --save file differs from the inline print" >&2; exit 1; }
  for name in jq json payload md link-save; do report "$name" "$bytes"; done
done

# The batch: four parse runs, each answered with a ticket for the largest
# result's job; -j 4 holds four such results at once at worst.
mb=${sizes##* }
job="r$mb"
bytes=$(stat -c %s "$work/$job.json")
ctl script "{\"path\":\"/parse\",\"method\":\"POST\",\"json\":{\"job_id\":\"$job\",\"status\":\"Pending\"},\"times\":0}"
for i in 1 2 3 4; do printf 'input %d\n' "$i" >"$work/in$i.txt"; done
: >"$work/runs"
for ((r = 0; r < rounds; r++)); do
  measure j4-json "$zv" parse "$work"/in{1,2,3,4}.txt -j 4 -o json -q
  measure j4-md "$zv" parse "$work"/in{1,2,3,4}.txt -j 4 -o md -q
done
echo "== -j 4 batch of four $mb MB results (bound: 4 x 3 x one result)"
report j4-json "$bytes"
report j4-md "$bytes"
echo "== load after: $(uptime | sed 's/.*load average/load average/')"
