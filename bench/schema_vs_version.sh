#!/usr/bin/env bash
# Times `zelvora schema parse > /dev/null` (parses the built-in description
# and walks it) against `zelvora --version` (never touches it) with
# hyperfine. Usage: bench/schema_vs_version.sh [build-dir]   (default: build)
# Use a Release build for meaningful figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build}/zelvora
[[ -x $bin ]] || { echo "no $bin: build it first" >&2; exit 1; }
# -N runs the commands without a shell; hyperfine discards their output.
hyperfine -N --warmup 10 --min-runs 50 \
  "$bin schema parse" \
  "$bin --version"
