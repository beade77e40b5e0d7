# Sourced by the benchmark scripts: checks the built binaries, makes a work
# directory and starts the emulator, stopping it and removing the directory
# on exit. After `bench_start NAME BUILD [EMULATOR FLAGS...]`: $zv, $work,
# $api, $control and `ctl CALL JSON` (JSON inline or @file).
bench_start() {
  local name=$1 build=$2
  shift 2
  zv=$build/zelvora
  local emu_bin=$build/zelvora-emulator
  for b in "$zv" "$emu_bin"; do
    [[ -x $b ]] || { echo "no $b: build it first" >&2; exit 1; }
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/zelvora-bench-$name.XXXXXX")
  emu_pid=
  trap bench_cleanup EXIT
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

bench_cleanup() {
  if [[ -n ${emu_pid:-} ]]; then
    kill -TERM "$emu_pid" 2>/dev/null || true
    wait "$emu_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

ctl() { curl -sf -X POST -H 'Content-Type: application/json' --data-binary "$2" "$control/$1" >/dev/null; }
