#!/usr/bin/env bash
# A real Slurm array over one folder. Starts a one-node cluster of its own
# in a temporary folder (its slurm.conf, state and spool folders, a munge
# key and a munged on its own socket, loopback only, free ports) and the
# emulator, then:
#   1. submits `sbatch --wait --array=1-3` whose tasks each run
#      `zelvora parse in --out-dir out --skip-done --shard auto --report
#      out/reports/<task>.jsonl`, and cancels task 2 part way (scancel);
#   2. submits the same array again;
#   3. checks that every input is written once, that the reports hold one
#      line per input, that -v named the variable each task's shard came
#      from, that nothing the done-record named after the first array was
#      sent again (the emulator's request log), and that everything else
#      was sent exactly once by the second; and reads the reports with
#      zelvora report.
# Every daemon it started is stopped on the way out, also on failure.
#
#   slurm_test.sh <zelvora> <zelvora-emulator>
#
# Exits 77 (ctest: skipped) when Slurm, munge or jq is not installed
# (scripts/setup installs them). Settings from the environment:
# SLURM_TEST_INPUTS (60), SLURM_TEST_KEEP=1 keeps the work folder.
set -euo pipefail
export PATH=$PATH:/usr/sbin:/sbin LC_ALL=C
for tool in munged mungekey slurmctld slurmd sbatch scancel squeue sinfo curl jq; do
  if ! command -v "$tool" >/dev/null; then
    echo "slurm test skipped: $tool is not installed (scripts/setup installs slurmctld slurmd slurm-client munge jq)"
    exit 77
  fi
done
zv=$(realpath "$1")
emu_bin=$(realpath "$2")
n_inputs=${SLURM_TEST_INPUTS:-60}
tasks=3
t0=$SECONDS

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvora-slurm.XXXXXX")
# munged wants every folder on the way to its socket open to all.
chmod 755 "$work"
mkdir -p "$work"/{etc,state,spool,log,run,munge,home,jobs}
chmod 700 "$work/munge"

daemons=()  # "name pid", in the order started
ctl_up=
submit_pid=  # an sbatch --wait running in the background
slurmd_pid=

step() { echo "== $* ($((SECONDS - t0))s)"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tenths=$1 i
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# A loopback port nobody listens on, below the range the kernel hands out
# to outgoing connections.
used_ports=()
free_port() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 10000))
    [[ " ${used_ports[*]} " == *" $port "* ]] && continue
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      used_ports+=("$port")
      echo "$port"
      return
    fi
  done
  fail "no free port found"
}

stop_daemon() {  # name pid
  local name=$1 pid=$2
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  if ! wait_for 100 bash -c "! kill -0 $pid"; then
    echo "$name ($pid) did not stop on SIGTERM; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local status=$? i
  set +e
  # Jobs first (their processes belong to step daemons, slurmd's children),
  # then the daemons, the last started first.
  if [[ -n $submit_pid ]]; then
    kill -TERM "$submit_pid" 2>/dev/null
    wait "$submit_pid" 2>/dev/null
  fi
  if [[ -n $ctl_up ]]; then
    scancel --quiet --user="$(id -un)" 2>/dev/null
    wait_for 150 bash -c '[[ -z $(squeue -h 2>/dev/null) ]]' || echo "jobs still listed after scancel" >&2
  fi
  if [[ -n $slurmd_pid ]]; then
    wait_for 150 bash -c "[[ -z \$(ps -o pid= --ppid $slurmd_pid) ]]" || echo "step daemons still running" >&2
  fi
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
    stop_daemon ${daemons[i]}
  done
  if [[ $status -ne 0 ]]; then
    echo "--- the test failed ($status) after $((SECONDS - t0))s; logs:" >&2
    for f in "$work"/log/* "$work"/jobs/*; do
      [[ -f $f ]] || continue
      echo "--- $f" >&2
      tail -n 25 "$f" >&2
    done
  fi
  if [[ ${SLURM_TEST_KEEP:-} == 1 ]]; then
    echo "kept $work" >&2
  else
    rm -rf "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "the emulator, with 100 ms per parse so that a task takes a few seconds"
"$emu_bin" --port 0 --keys slurm-key >"$work/log/emulator.out" 2>"$work/log/emulator.err" &
daemons+=("emulator $!")
wait_for 100 grep -qx ready "$work/log/emulator.out" || fail "the emulator did not start"
api=$(awk '$1 == "api" {print $2}' "$work/log/emulator.out")
control=$(awk '$1 == "control" {print $2}' "$work/log/emulator.out")
curl -sf -X POST -H 'Content-Type: application/json' --data '{"op":"parse","ms":100}' "$control/latency" >/dev/null

step "munged on its own socket, with a key of its own"
mungekey --create --keyfile="$work/munge/munge.key"
munge_socket=$work/run/munge.sock
munged --foreground --socket="$munge_socket" --key-file="$work/munge/munge.key" \
  --pid-file="$work/run/munged.pid" --seed-file="$work/munge/seed" >"$work/log/munged.log" 2>&1 &
daemons+=("munged $!")
wait_for 100 test -S "$munge_socket" || fail "munged did not start"

step "slurmctld and slurmd of a one-node cluster"
user=$(id -un)
ctl_port=$(free_port)
node_port=$(free_port)
export SLURM_CONF=$work/etc/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=zelvoratest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctl_port
SlurmdPort=$node_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$munge_socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmdPidFile=$work/run/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SwitchType=switch/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
# The node has as many CPUs as the array has tasks, whatever the machine.
SlurmdParameters=config_overrides
ReturnToService=2
KillWait=10
NodeName=zelvora-node NodeAddr=127.0.0.1 NodeHostname=localhost CPUs=$tasks State=UNKNOWN
PartitionName=test Nodes=zelvora-node Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -D -i -f "$SLURM_CONF" >"$work/log/slurmctld.out" 2>&1 &
daemons+=("slurmctld $!")
ctl_up=1
slurmd -D -N zelvora-node -f "$SLURM_CONF" >"$work/log/slurmd.out" 2>&1 &
slurmd_pid=$!
daemons+=("slurmd $slurmd_pid")
node_idle() { [[ $(sinfo -h -n zelvora-node -o %T 2>/dev/null) == idle ]]; }
wait_for 300 node_idle || fail "the node did not come up idle: $(sinfo 2>&1)"

step "$n_inputs inputs; the array's tasks run zelvora with --shard auto"
cd "$work"
mkdir -p in
for ((i = 0; i < n_inputs; i++)); do
  printf 'Document number %d\n' "$i" >"$(printf 'in/doc%03d.txt' "$i")"
done
cat >job.sh <<'EOF'
#!/bin/sh
# One task of the array: its shard of the folder, from the scheduler.
exec "$ZV" parse in --out-dir out --skip-done --shard auto -j 1 -v \
  --report "out/reports/$SLURM_ARRAY_TASK_ID.jsonl"
EOF
chmod +x job.sh
export ZELVORA_BASE_URL=$api ZELVORA_API_KEY=slurm-key ZV=$zv
export HOME=$work/home XDG_CACHE_HOME=$work/home/cache ZELVORA_TELEMETRY=0 DO_NOT_TRACK=1
unset ZELVORA_LOG NO_COLOR
# Submits the array and waits for it to end, in the background: the name
# of the run. wait_submitted gives its exit status.
submit() {
  timeout 120 sbatch --wait --parsable --array=1-$tasks --job-name="zelvora-$1" --chdir="$work" \
    --output="$work/jobs/$1-%a.out" job.sh >"$1.id" 2>"$1.err" &
  submit_pid=$!
}
wait_submitted() {
  local status=0
  wait "$submit_pid" || status=$?
  submit_pid=
  return "$status"
}
lines_of() { [[ -f $1 ]] && wc -l <"$1" || echo 0; }

step "first array; task 2 is cancelled part way"
submit first
wait_for 300 test -s first.id || fail "sbatch printed no job id: $(cat first.err)"
job=$(head -n 1 first.id)
job=${job%%;*}
# Part way: a few inputs done, most not.
wait_for 600 bash -c "[[ \$(wc -l <out/reports/2.jsonl 2>/dev/null) -ge 4 ]]" || fail "task 2 wrote no report lines"
scancel "${job}_2"
first_status=0
wait_submitted || first_status=$?
[[ $first_status -ne 0 ]] || fail "the first array ended well although task 2 was cancelled"
grep -q "CANCELLED" jobs/first-2.out || fail "task 2 was not cancelled: $(cat jobs/first-2.out)"
for k in 1 3; do
  grep -q " ok · 0 failed · " "jobs/first-$k.out" || fail "task $k did not finish well: $(tail -n 3 "jobs/first-$k.out")"
done
cp -r out/reports first-reports
first_seq=$(curl -sf "$control/stats" | jq .requests)

# What the done-record names now: the inputs it holds a job for, and
# those it holds as done (written). The record knows a file by its real
# path (relative to the output folder's); the labels here are in/NAME.
cat out/.zelvora-done/Journal/*.jsonl |
  jq -r 'select(.job_id != null) | .input | "in/" + (split("/") | last)' | sort -u >recorded.txt
cat out/.zelvora-done/Journal/*.jsonl |
  jq -r 'select(.job_id != null and .state == null) | .input | "in/" + (split("/") | last)' | sort -u >done.txt
[[ $(wc -l <done.txt) -lt $n_inputs ]] || fail "every input was done although task 2 was cancelled"
[[ $(wc -l <done.txt) -gt 0 ]] || fail "nothing was done by the first array"

step "the same array again"
submit second
wait_submitted || fail "the second array failed: $(cat second.err)"

step "checks"
# Every input written once: one output per input, nothing else.
find out -type f -not -path 'out/.zelvora-done/*' -not -path 'out/reports/*' | sort >outputs.txt
(cd in && ls) | sed 's/\.txt$/.parse.md/; s|^|out/|' | sort >want-outputs.txt
diff -u want-outputs.txt outputs.txt >/dev/null || fail "outputs are not one per input: $(diff want-outputs.txt outputs.txt | head)"
for f in in/*.txt; do
  out=out/$(basename "$f" .txt).parse.md
  grep -qF "$(cat "$f")" "$out" || fail "$out does not hold the text of $f"
done

# Every report line present once: the second array's reports hold each
# input once, done or skipped.
ls out/reports >report-files.txt
[[ $(cat report-files.txt) == $'1.jsonl\n2.jsonl\n3.jsonl' ]] || fail "reports: $(cat report-files.txt)"
cat out/reports/*.jsonl | jq -r .input | sort >reported.txt
(cd in && ls) | sed 's|^|in/|' | sort >inputs.txt
diff -u inputs.txt reported.txt >/dev/null || fail "report lines are not one per input: $(diff inputs.txt reported.txt | head)"
bad=$(cat out/reports/*.jsonl | jq -r 'select(.status != "ok" and .status != "skipped") | .input')
[[ -z $bad ]] || fail "inputs not done by the second array: $bad"
skipped=$(cat out/reports/*.jsonl | jq -r 'select(.status == "skipped") | .input' | sort)
[[ $skipped == "$(cat done.txt)" ]] || fail "the second array skipped other inputs than the record held done"

# Each task said which variable gave its shard.
for run in first second; do
  for k in $(seq "$tasks"); do
    grep -q "shard $k/$tasks from SLURM_ARRAY_TASK_ID=$k in SLURM_ARRAY_TASK_MIN..MAX 1..$tasks" "jobs/$run-$k.out" ||
      fail "task $k of the $run array did not name its shard's variable: $(head -n 3 "jobs/$run-$k.out")"
  done
done
# The cancelled task was cut short: its first report lacks inputs of its
# shard that the second one holds.
first_ok=$(jq -r 'select(.status == "ok") | .input' first-reports/2.jsonl | wc -l)
[[ $first_ok -lt $(lines_of out/reports/2.jsonl) ]] || fail "task 2 did its whole shard before it was cancelled"

# Nothing the record named was sent again: the second array made no
# request at all for a done input and no parse request for an input the
# record held a job for; every other input it parsed exactly once.
curl -sf "$control/requests?since=$first_seq" >second-requests.json
jq -r '.requests[] | select(.op == "parse") | .document' second-requests.json | sort >second-parsed.txt
jq -r '.requests[] | .document' second-requests.json | sort -u >second-touched.txt
sed 's|^in/||' recorded.txt | sort >recorded-docs.txt
sed 's|^in/||' done.txt | sort >done-docs.txt
again=$(comm -12 recorded-docs.txt second-parsed.txt)
[[ -z $again ]] || fail "parsed again although the record named them: $again"
again=$(comm -12 done-docs.txt second-touched.txt)
[[ -z $again ]] || fail "sent again although the record held them done: $again"
comm -23 <(sed 's|^in/||' inputs.txt) recorded-docs.txt >unrecorded-docs.txt
diff -u unrecorded-docs.txt second-parsed.txt >/dev/null ||
  fail "the second array did not parse each input the record did not name exactly once: $(diff unrecorded-docs.txt second-parsed.txt | head)"

# The reports read back: every input once, the first array's cut short.
"$zv" report out/reports -o json >summary.json
[[ $(jq '[.lines, .inputs, .status.failed, .rerun.done]' -c summary.json) == "[$n_inputs,$n_inputs,0,$n_inputs]" ]] ||
  fail "zelvora report of the second array: $(jq -c '{lines, inputs, status, rerun}' summary.json)"
# The first array's reports lack inputs, and an interrupted line is there
# only when an input was in flight as the signal came (with -j 1 it may
# fall between two): zelvora report counts what the lines hold.
"$zv" report first-reports -o json >first-summary.json
first_lines=$(cat first-reports/*.jsonl | wc -l)
first_interrupted=$(cat first-reports/*.jsonl | jq -r 'select(.kind == "interrupted") | .input' | wc -l)
[[ $first_lines -lt $n_inputs ]] || fail "the first array's reports hold every input although task 2 was cancelled"
[[ $(jq -c '[.lines, .inputs, .failed.interrupted, .rerun.done]' first-summary.json) == \
  "[$first_lines,$first_lines,$first_interrupted,$((first_lines - first_interrupted))]" ]] ||
  fail "zelvora report of the first array ($first_lines lines, $first_interrupted interrupted): $(jq -c '{lines, inputs, failed, rerun}' first-summary.json)"
"$zv" report first-reports

step "done: $n_inputs inputs, $(wc -l <done.txt) done by the first array, $(wc -l <second-parsed.txt) parsed by the second"
