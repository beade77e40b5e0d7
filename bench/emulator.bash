# Sourced by the benchmark scripts (not run by scripts/bench itself): a
# fresh work folder and the emulator running on a free loopback port.
#   start_emulator <build-dir> <name> [emulator flags...]
# checks that zelvora and the emulator are built, makes $work, starts the
# emulator and sets zv, emu_pid, api and control; on exit the emulator is
# stopped and $work removed.

start_emulator() {
  local build=$1 name=$2
  shift 2
  zv=$(realpath "$build/zelvora" 2>/dev/null || echo "$build/zelvora")
  local emu_bin=$build/zelvora-emulator
  for b in "$zv" "$emu_bin"; do
    [[ -x $b ]] || { echo "no $b: build it first" >&2; exit 1; }
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/zelvora-bench-$name.XXXXXX")
  emu_pid=
  trap stop_emulator EXIT

  # The emulator picks a free port and prints its addresses, then "ready".
  "$emu_bin" --port 0 "$@" >"$work/emu.out" 2>"$work/emu.err" &
  emu_pid=$!
  for _ in $(seq 100); do
    grep -qx ready "$work/emu.out" 2>/dev/null && break
    kill -0 "$emu_pid" 2>/dev/null || { cat "$work/emu.err" >&2; exit 1; }
    sleep 0.1
  done
  grep -qx ready "$work/emu.out" || { echo "the emulator did not start" >&2; exit 1; }
  api=$(awk '$1 == "api" {print $2}' "$work/emu.out")
  control=$(awk '$1 == "control" {print $2}' "$work/emu.out")
}

stop_emulator() {
  if [[ -n $emu_pid ]]; then
    kill -TERM "$emu_pid" 2>/dev/null || true
    wait "$emu_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

# POST to the emulator's control interface: ctl <call> <json>.
ctl() { curl -sf -X POST -H 'Content-Type: application/json' --data "$2" "$control/$1" >/dev/null; }
