#!/usr/bin/env bash
# Fault soak: one long batch through random faults.
#   INPUTS (1000) small text inputs, parse -j 16 --out-dir, against the
#   emulator failing at random with a fixed SEED: 5% 503 answers, 2% dropped
#   connections, 1% answers cut in half, 1% answers slower (SLOW_MS, 8000)
#   than the run's --timeout (5s) allows a job wait. Every parse answers with
#   a job ticket and needs one poll, so waits meet the slow answers too.
# Checks, any failure exits 1:
#   - every input ends either written (its file reads as whole JSON) or
#     reported failed (an {"error", "input"} line on standard output), never
#     both, never neither;
#   - the output directory holds nothing else (no temporary file is left);
#   - resident memory and open descriptors of the program, sampled as the
#     jobs reach 100 and the end, stay flat (the end within 2x + 16 MB of
#     the 100 sample, descriptors within 2x + 8).
# Usage: bench/soak.sh [build-dir]   (default: build; use a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
zv=$build/zelvora
emu_bin=$build/zelvora-emulator
for b in "$zv" "$emu_bin"; do
  [[ -x $b ]] || { echo "no $b: build it first" >&2; exit 1; }
done
inputs=${INPUTS:-1000}
seed=${SEED:-18}
slow_ms=${SLOW_MS:-8000}

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvora-soak.XXXXXX")
emu_pid=
run_pid=
cleanup() {
  for pid in $run_pid $emu_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

"$emu_bin" --port 0 >"$work/emu.out" 2>"$work/emu.err" &
emu_pid=$!
for _ in $(seq 100); do
  grep -qx ready "$work/emu.out" 2>/dev/null && break
  kill -0 "$emu_pid" 2>/dev/null || { cat "$work/emu.err" >&2; exit 1; }
  sleep 0.1
done
grep -qx ready "$work/emu.out" || { echo "the emulator did not start" >&2; exit 1; }
api=$(awk '$1 == "api" {print $2}' "$work/emu.out")
control=$(awk '$1 == "control" {print $2}' "$work/emu.out")
ctl() { curl -sf -X POST -H 'Content-Type: application/json' --data "$2" "$control/$1" >/dev/null; }
stat_of() { curl -sf "$control/stats" | python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }

mkdir -p "$work/in" "$work/out"
for ((i = 0; i < inputs; i++)); do
  printf 'Document %d\nVendor: Acme Corp\nTotal: %d.00\n' "$i" "$i" >"$work/in/doc$(printf %05d "$i").txt"
done

ctl jobs/script '{"op":"parse","polls":1,"times":0}'
ctl faults "{\"seed\":$seed,\"unavailable\":0.05,\"drop\":0.02,\"truncate\":0.01,\"slow\":0.01,\"slow_ms\":$slow_ms}"

export ZELVORA_BASE_URL=$api ZELVORA_API_KEY=soak-key HOME=$work XDG_CACHE_HOME=$work/cache
unset ZELVORA_LOG NO_COLOR
export ZELVORA_TELEMETRY=0 DO_NOT_TRACK=1

echo "== $inputs inputs, -j 16, --out-dir, seed $seed: 5% 503, 2% dropped, 1% cut, 1% slow (${slow_ms} ms)"
start=$SECONDS
"$zv" parse "$work/in" -j 16 --out-dir "$work/out" -o json --timeout 5s -q >"$work/stdout" 2>"$work/stderr" &
run_pid=$!
# Samples: jobs created so far, resident KiB, open descriptors.
: >"$work/samples"
while kill -0 "$run_pid" 2>/dev/null; do
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$run_pid/status" 2>/dev/null || true)
  fds=$(ls "/proc/$run_pid/fd" 2>/dev/null | wc -l)
  jobs=$(stat_of 'd["jobs"]' 2>/dev/null || echo 0)
  [[ -n $rss ]] && echo "$jobs $rss $fds" >>"$work/samples"
  sleep 0.5
done
status=0
wait "$run_pid" || status=$?
run_pid=
elapsed=$((SECONDS - start))
echo "  exit status $status after ${elapsed} s; faults met: $(stat_of 'd["faults"]')"

python3 - "$work" "$inputs" <<'PY'
import json, os, sys
work, n = sys.argv[1], int(sys.argv[2])
ok = True
def bad(msg):
    global ok
    ok = False
    print("  FAIL:", msg)

names = sorted(os.listdir(os.path.join(work, "in")))
stems = {os.path.splitext(x)[0]: x for x in names}
written, extra = {}, []
for f in os.listdir(os.path.join(work, "out")):
    stem = f.split(".")[0]
    if f.startswith(".") or stem not in stems:
        extra.append(f)
        continue
    try:
        with open(os.path.join(work, "out", f), "rb") as fh:
            json.loads(fh.read())
        written[stem] = f
    except Exception as e:
        bad(f"{f} is not whole JSON: {e}")
failed = {}
for line in open(os.path.join(work, "stdout"), encoding="utf-8", errors="replace"):
    line = line.strip()
    if not line:
        continue
    try:
        o = json.loads(line)
    except Exception:
        bad("standard output line is not JSON: " + line[:80])
        continue
    if "error" in o and "input" in o:
        failed[os.path.splitext(os.path.basename(o["input"]))[0]] = o["error"]
for f in extra:
    bad("left in the output directory: " + f)
both = set(written) & set(failed)
neither = set(stems) - set(written) - set(failed)
for s in sorted(both):
    bad(f"{s} written and reported failed")
for s in sorted(neither)[:10]:
    bad(f"{s} neither written nor reported failed")
kinds = {}
for e in failed.values():
    k = e.split(":")[-1].strip()[:60]
    kinds[k] = kinds.get(k, 0) + 1
print(f"  written {len(written)}, failed {len(failed)} of {n}; missing {len(neither)}, both {len(both)}, stray files {len(extra)}")
for k, c in sorted(kinds.items(), key=lambda x: -x[1])[:6]:
    print(f"    {c:4d} x {k}")

samples = [tuple(map(int, l.split())) for l in open(os.path.join(work, "samples")) if l.strip()]
if not samples:
    bad("no memory samples")
else:
    def at(jobs):
        return min(samples, key=lambda s: (abs(s[0] - jobs), s[0]))
    early, late = at(100), samples[-1]
    peak_rss = max(s[1] for s in samples)
    peak_fds = max(s[2] for s in samples)
    print(f"  at {early[0]} jobs: RSS {early[1] // 1024} MB, {early[2]} fds; at {late[0]} jobs (last sample): RSS {late[1] // 1024} MB, {late[2]} fds; peak RSS {peak_rss // 1024} MB, peak fds {peak_fds}")
    if late[1] > 2 * early[1] + 16 * 1024:
        bad("resident memory grew")
    if late[2] > 2 * early[2] + 8:
        bad("open descriptors grew")
sys.exit(0 if ok else 1)
PY
