#!/usr/bin/env bash
# Whole processes side by side, measured with /usr/bin/time (wall clock and
# peak resident memory), each pair run back to back so that both sides see the
# same load:
# - `add` of one spec-like document (10 MB by default) against one exclusive
#   canonicalisation of it by libxml2 (`xmllint --exc-c14n`);
# - `query --rev HEAD` over that document once committed, against
#   `xmllint --xpath` with the same expression on the file;
# - `add .` and a clean `status` of 100, 1,000 and 3,000 files of about 10 KB
#   against `git add .` and `git status`.
# Every figure is the best of `REPEAT` (3) paired runs; a fresh process each
# time (page cache warm). Prints a table of seconds, ratios and peak memory.
#
# Usage: bench/whole_process.sh [BYTES] [COUNT...]
# KORVANE=path picks the executable (default: build/korvane).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
korvane="${KORVANE:-$root/build/korvane}"
[ -x "$korvane" ] || { echo "no executable at $korvane (build first, or set KORVANE)" >&2; exit 1; }
bytes="${1:-10485760}"
shift || true
counts=("${@:-100 1000 3000}")
read -r -a counts <<<"${counts[*]}"
repeat="${REPEAT:-3}"
python=/usr/bin/python3

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$root/bench/git_author.sh"

# "seconds peak-KiB" of one run, output discarded; a failure ends the script.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { echo "failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
  cat "$work/time"
}

# Runs `setup` (may be :) before each side, then both sides back to back,
# `repeat` times; prints "best-a peak-a best-b peak-b".
paired() {
  local setup="$1" a="$2" b="$3" best_a="" best_b="" peak_a=0 peak_b=0 t m
  for _ in $(seq 1 "$repeat"); do
    eval "$setup"
    read -r t m < <(eval "measure $a")
    { [ -z "$best_a" ] || [ "$(echo "$t < $best_a" | bc)" = 1 ]; } && best_a=$t
    [ "$m" -gt "$peak_a" ] && peak_a=$m
    read -r t m < <(eval "measure $b")
    { [ -z "$best_b" ] || [ "$(echo "$t < $best_b" | bc)" = 1 ]; } && best_b=$t
    [ "$m" -gt "$peak_b" ] && peak_b=$m
  done
  echo "$best_a $peak_a $best_b $peak_b"
}

row() {  # name korvane-s korvane-KiB reference reference-s reference-KiB
  printf '| %-30s | %8s s | %6d MiB | %-22s | %8s s | %6d MiB | %6s |\n' "$1" "$2" $(($3 / 1024)) "$4" "$5" \
    $(($6 / 1024)) "$(echo "scale=1; $2 / ($5 + 0.0005)" | bc)"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| command                        |    korvane |       peak | reference              |  reference |       peak |  ratio |"
echo "|--------------------------------|------------|------------|------------------------|------------|------------|--------|"

# One large document.
doc="$work/doc.xml"
"$python" - "$doc" "$bytes" <<'EOF'
import sys
path, target = sys.argv[1], int(sys.argv[2])
out = ['<?xml version="1.0" encoding="UTF-8"?>\n<spec:spec xmlns:spec="urn:korvane:spec" '
       'xmlns:prose="urn:korvane:prose" xmlns:rel="urn:korvane:relation" id="bench">\n']
size, s = len(out[0]), 0
while size < target:
    part = ['  <spec:section id="s%d" status="draft">\n' % s]
    for t in range(3):
        part.append('    <spec:subsection id="s%d.%d">\n      <spec:title>Subsection %d of section %d</spec:title>\n'
                    % (s, t, t, s))
        part += ['      <spec:item kind="rule"><prose:p xml:lang="en">Objects are addressed by <prose:em>content'
                 '</prose:em> and kept in a store &amp; compared by hash; see <rel:ref target="s%d" '
                 'rel:kind="depends"/> for more.</prose:p></spec:item>\n' % s] * 3
        part.append('    </spec:subsection>\n')
    part.append('  </spec:section>\n')
    size += sum(map(len, part))
    out += part
    s += 1
out.append('</spec:spec>\n')
open(path, "w").write("".join(out))
EOF
size_mib=$(($(stat -c %s "$doc") / 1048576))
mkdir -p "$work/large"
cd "$work/large"
cp "$doc" doc.xml
read -r ka km ra rm < <(paired 'rm -rf .korvane.db .korvane && "$korvane" init >/dev/null' \
  '"$korvane" add doc.xml' 'xmllint --exc-c14n doc.xml')
row "add, ${size_mib} MiB document" "$ka" "$km" "xmllint --exc-c14n" "$ra" "$rm"
echo "  (peak memory of add: $(echo "scale=1; $km * 1024 / $(stat -c %s "$doc")" | bc) times the document)"
"$korvane" commit -m "One document" >/dev/null
expr="//*[@id='s100.1']"
[ -n "$("$korvane" query "$expr" --rev HEAD)" ] || { echo "query found nothing" >&2; exit 1; }
read -r ka km ra rm < <(paired ':' '"$korvane" query "$expr" --rev HEAD' 'xmllint --xpath "$expr" doc.xml')
row "query --rev HEAD" "$ka" "$km" "xmllint --xpath" "$ra" "$rm"

for n in "${counts[@]}"; do
  "$python" "$root/bench/spec_files.py" "$work/files-$n" "$n"
  cd "$work"
  read -r ka km ra rm < <(paired \
    'rm -rf k-$n g-$n && cp -r files-$n k-$n && cp -r files-$n g-$n && env -C k-$n "$korvane" init >/dev/null && git init -q g-$n' \
    'env -C k-$n "$korvane" add .' 'git -C g-$n add .')
  row "add . ($n files)" "$ka" "$km" "git add ." "$ra" "$rm"
  env -C k-$n "$korvane" commit -m "Import" >/dev/null
  git -C g-$n commit -q -m "Import"
  env -C k-$n "$korvane" status | grep -q "working tree clean" || { echo "korvane status not clean" >&2; exit 1; }
  read -r ka km ra rm < <(paired ':' 'env -C k-$n "$korvane" status' 'git -C g-$n status')
  row "status, clean ($n files)" "$ka" "$km" "git status" "$ra" "$rm"
  echo "  ($n files: database $(du -m "$work/k-$n/.korvane.db" | cut -f1) MB, .git $(du -sm "$work/g-$n/.git" | cut -f1) MB)"
  rm -rf "$work/k-$n" "$work/g-$n" "$work/files-$n"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
