#!/usr/bin/env bash
# Peak resident memory of `korvane add FILE` into a fresh repository against
# `xmllint --noout FILE` (libxml2 building the whole tree), on flat documents:
# - flatN: one root holding `<row id=".." v="..">text ..</row>` lines, N MB;
# - aN: one root holding N MB of `<a/>`.
# Prints "file xmllint-MiB add-MiB ratio" per file (best of REPEAT runs, 1).
#
# Usage: bench/add_peak.sh [FILE-KIND...]   (default: flat10 flat25 flat50 a25)
# KORVANE=path picks the executable (default: build/korvane).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
korvane="${KORVANE:-$root/build/korvane}"
[ -x "$korvane" ] || { echo "no executable at $korvane (build first, or set KORVANE)" >&2; exit 1; }
kinds=("${@:-flat10 flat25 flat50 a25}")
read -r -a kinds <<<"${kinds[*]}"
repeat="${REPEAT:-1}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Writes the document of a kind (flatN or aN) to $work/KIND.xml.
generate() {
  local kind="$1" mb="${1//[!0-9]/}"
  /usr/bin/python3 - "$work/$kind.xml" "${kind%%[0-9]*}" "$mb" <<'EOF'
import random, sys
path, shape, mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
target = mb * 1024 * 1024
rng = random.Random(1)
with open(path, "w") as out:
    if shape == "a":
        out.write("<r>" + "<a/>" * ((target - 7) // 4) + "</r>")
        sys.exit()
    out.write("<rows>\n")
    written, i = 7, 0
    while written < target:
        line = f'<row id="{i}" v="{rng.randrange(10**9)}">text {i} {rng.random()}</row>\n'
        out.write(line)
        written += len(line)
        i += 1
    out.write("</rows>\n")
EOF
}

# Peak KiB of one run; a failure ends the script.
peak() {
  /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { echo "failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
  cat "$work/time"
}

# The least of `repeat` peaks of a command run in `dir` after `setup`.
best_peak() {
  local setup="$1" best=""
  shift
  for _ in $(seq "$repeat"); do
    eval "$setup"
    local kib
    kib="$(peak "$@")"
    if [ -z "$best" ] || [ "$kib" -lt "$best" ]; then best="$kib"; fi
  done
  echo "$best"
}

printf "%-8s %12s %12s %6s\n" file xmllint-MiB add-MiB ratio
for kind in "${kinds[@]}"; do
  generate "$kind"
  file="$work/$kind.xml"
  lint="$(best_peak : xmllint --noout "$file")"
  repo="$work/repo"
  fresh="rm -rf '$repo' && mkdir '$repo' && cp '$file' '$repo/' && (cd '$repo' && '$korvane' init >/dev/null)"
  add="$(cd "$work" && best_peak "$fresh" sh -c "cd '$repo' && exec '$korvane' add '$kind.xml'")"
  awk -v k="$kind" -v l="$lint" -v a="$add" \
    'BEGIN { printf "%-8s %12.0f %12.0f %5.2fx\n", k, l / 1024, a / 1024, a / l }'
  rm -rf "$repo" "$file"
done
