#!/usr/bin/env bash
# Page counting before a run:
#   1. N_PDF PDFs of 1 to 50 pages written by zelvora-emulator make-pdf:
#      the library's counter (pageCount, one process over all of them)
#      against pdfinfo run once per file, by hyperfine; the two must agree
#      on every file.
#   2. Hostile files: a 2 GB sparse file under a PDF header, a 2 GB PDF
#      whose objects lie at both ends of the hole, a PDF whose page tree
#      loops: each counted in well under a second (wall time of pageCount).
# Usage: bench/pages.sh [build-dir]   (default: build; use a Release build)
# Settings from the environment: N_PDF (1000), RUNS (5).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for tool in hyperfine pdfinfo jq bc; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
cmake --build "$build" --target pageCount zelvora-emulator >/dev/null
pc=$(realpath "$build/pageCount")
emu=$(realpath "$build/zelvora-emulator")
n_pdf=${N_PDF:-1000}
runs=${RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvora-bench-pages.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "load: $(uptime | sed 's/.*load average/load average/')"

echo "== 1. $n_pdf PDFs of 1 to 50 pages: pageCount against pdfinfo per file"
mkdir -p text pdf
for p in $(seq 50); do printf '# Page %d\nText of page %d.\n' "$p" "$p" >text/$p.txt; done
for i in $(seq "$n_pdf"); do
  n=$(((i * 37) % 50 + 1))
  "$emu" make-pdf "pdf/doc$(printf %05d "$i").pdf" $(seq -f 'text/%.0f.txt' 1 "$n") --title "doc $i"
done
"$pc" pdf/*.pdf | sort >ours.txt
for f in pdf/*.pdf; do printf '%s\t%s\n' "$f" "$(pdfinfo "$f" | awk '/^Pages:/ {print $2}')"; done | sort >pdfinfo.txt
if ! diff -q ours.txt pdfinfo.txt >/dev/null; then
  echo "  the counts differ from pdfinfo's:" >&2
  diff ours.txt pdfinfo.txt | head >&2
  exit 1
fi
echo "  $(wc -l <ours.txt) files, $(awk -F'\t' '{s += $2} END {print s}' ours.txt) pages; every count equals pdfinfo's"
"$pc" -q pdf/*.pdf | sed 's/^/  pageCount: /'
hyperfine -N --warmup 1 --runs "$runs" --export-json pdfs.json \
  -n pageCount "$pc -q $(echo pdf/*.pdf)" \
  -n "pdfinfo per file" "find pdf -name *.pdf -exec pdfinfo {} ;" 2>&1 | sed 's/^/  /'
jq -r --arg n "$n_pdf" '.results | (.[0].median * 1000) as $c | (.[1].median * 1000) as $p |
  "  pageCount \($c | floor) ms (\($c * 1000 / ($n | tonumber) | floor) us a file); pdfinfo per file \($p | floor) ms; pdfinfo / pageCount \($p / $c | floor)x"' pdfs.json

echo "== 2. Hostile files"
printf '%%PDF-1.7\n' >sparse.pdf
truncate -s 2G sparse.pdf
# Objects at the start, the cross-reference at the end of a 2 GB hole.
size=$((2 * 1024 * 1024 * 1024))
objs=('<< /Type /Catalog /Pages 2 0 R >>' '<< /Type /Pages /Kids [3 0 R] /Count 1 >>' '<< /Type /Page >>')
head=$'%PDF-1.7\n'
table=$'xref\n0 4\n0000000000 65535 f \n'
for i in 0 1 2; do
  table+=$(printf '%010d 00000 n ' ${#head})$'\n'
  head+="$((i + 1)) 0 obj"$'\n'"${objs[$i]}"$'\nendobj\n'
done
table+=$'trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n'
xref_at=$((size - ${#table} - 10 - 7))  # ten digits, then "\n%%EOF\n"
printf '%s' "$head" >bigvalid.pdf
truncate -s "$xref_at" bigvalid.pdf
printf '%s%010d\n%%%%EOF\n' "$table" "$xref_at" >>bigvalid.pdf
printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>\nendobj\n3 0 obj\n<< /Type /Page >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%%%EOF\n' >loop.pdf
for f in sparse.pdf bigvalid.pdf loop.pdf; do
  start=$(date +%s.%N)
  out=$("$pc" "$f" || true)
  ms=$(echo "($(date +%s.%N) - $start) * 1000" | bc)
  printf '  %-13s %6.1f ms  %s\n' "$f" "$ms" "$(cut -f2 <<<"$out")"
done
echo "load: $(uptime | sed 's/.*load average/load average/')"
