#!/usr/bin/env bash
# Offline search and the main help against the bare start-up of --version:
# median wall times from hyperfine.
set -euo pipefail
build=${1:-build}
bin="$build/zelvora"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CACHE_HOME="$home/cache"
unset ZELVORA_API_KEY ZELVORA_CONFIG
hyperfine -N --warmup 5 --runs 50 --style basic \
  "$bin --version" \
  "$bin search chunk by page --only keys" \
  "$bin --help" \
  --export-json "$home/search_help.json" >/dev/null
python3 - "$home/search_help.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
base = runs[0]["median"]
for r in runs:
    print(f"{r['command']:<60} median {r['median']*1000:7.2f} ms  ({r['median']/base:4.2f}x --version)")
PY
