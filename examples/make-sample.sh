#!/usr/bin/env bash
# Regenerates examples/sample.pdf from examples/sample.txt: one PDF page per
# form-feed-separated part, "# " lines as headings. Uses the emulator's own
# PDF writer, so build first (make, or cmake --build build).
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
"$build/zelvora-emulator" make-pdf examples/sample.pdf examples/sample.txt --title "Sample invoice"
echo "wrote examples/sample.pdf"
