#!/usr/bin/env bash
# korvane against git on the same files, in the same run: `add .`, `commit`,
# `status` with nothing changed (best of three; one run for 10,000 files),
# `checkout` between two branches that differ in 100 files and in 1 file (there
# and back), `diff` of 100 edited files (best of three), and `log` of 1,000
# commits (best of three). Prints a table of wall-clock seconds and ratios.
#
# Usage: bench/cli_vs_git.sh [--large | --checkout]
#   --large     also runs 10,000 files (several minutes; not for CI)
#   --checkout  only the checkout rows, at 1,000 files
# KORVANE=path picks the executable (default: build/korvane).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
korvane="${KORVANE:-$root/build/korvane}"
[ -x "$korvane" ] || { echo "no executable at $korvane (build first, or set KORVANE)" >&2; exit 1; }
sizes=(1000)
only_checkout=false
case "${1:-}" in
  --large) sizes+=(10000) ;;
  --checkout) only_checkout=true ;;
esac
python=/usr/bin/python3

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Both tools take the author from the same private git configuration.
source "$root/bench/git_author.sh"

# `count` spec-like files of about 10 KB, 100 to a directory, under `dir`.
make_files() {
  "$python" "$root/bench/spec_files.py" "$1" "$2"
}

# Wall-clock seconds of one run of the command, output discarded.
once() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc
}

# The best of `repeat` runs (three by default).
best_of() {
  local best="" t
  for _ in $(seq 1 "${repeat:-3}"); do
    t=$(once "$@")
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

# Edits the first `count` files (100 by default) below the current directory.
edit_100() {
  # sed reads to the end: `head` would stop `sort` with SIGPIPE, which pipefail reports.
  find . -name 'file*.xml' | sort | sed -n "1,${1:-100}p" | xargs sed -i 's/status="draft"/status="review"/'
}

row() {  # name korvane-seconds git-seconds
  printf '| %-28s | %9s | %9s | %6s |\n' "$1" "$2" "$3" "$(echo "scale=1; $2 / $3" | bc)"
}

expect_clean() {
  "$korvane" status | grep -q "nothing to commit, working tree clean" || { echo "korvane status not clean" >&2; exit 1; }
  [ -z "$(git -C "$1" status --porcelain)" ] || { echo "git status not clean" >&2; exit 1; }
}

sizes_note=""
echo "| command                      |   korvane |       git |  ratio |"
echo "|------------------------------|-----------|-----------|--------|"

for n in "${sizes[@]}"; do
  make_files "$work/files-$n" "$n"
  cp -r "$work/files-$n" "$work/korvane-$n"
  mv "$work/files-$n" "$work/git-$n"

  cd "$work/korvane-$n"
  "$korvane" init >/dev/null
  k_add=$(once "$korvane" add .)
  k_commit=$(once "$korvane" commit -m "Import $n files")

  cd "$work/git-$n"
  git init -q
  g_add=$(once git add .)
  g_commit=$(once git commit -q -m "Import $n files")

  # korvane re-imports every file on each status: one run at the large size.
  repeat=3
  [ "$n" -gt 1000 ] && repeat=1
  db_before=$(du -m "$work/korvane-$n/.korvane.db" | cut -f1)
  cd "$work/korvane-$n"
  expect_clean "$work/git-$n"
  if ! $only_checkout; then
    k_status=$(best_of "$korvane" status)
    cd "$work/git-$n"
    g_status=$(best_of git status)
  fi

  # A second branch with 100 files changed; checkout there and back.
  cd "$work/korvane-$n"
  "$korvane" checkout -b other >/dev/null && edit_100 && "$korvane" add . >/dev/null
  "$korvane" commit -m "Edit 100 files" >/dev/null
  "$korvane" checkout main >/dev/null
  k_checkout=$(echo "$(once "$korvane" checkout other) + $(once "$korvane" checkout main)" | bc)
  cd "$work/git-$n"
  git checkout -q -b other && edit_100 && git add . && git commit -q -m "Edit 100 files"
  git checkout -q main
  g_checkout=$(echo "$(once git checkout -q other) + $(once git checkout -q main)" | bc)

  # A third branch with 1 file changed; checkout there and back.
  cd "$work/korvane-$n"
  first=$(find . -name 'file*.xml' | sort | sed -n 1p)
  "$korvane" checkout -b one >/dev/null && edit_100 1 && "$korvane" add "$first" >/dev/null
  "$korvane" commit -m "Edit 1 file" >/dev/null
  [ "$("$korvane" diff main one | grep -c '^modified: ')" = 1 ] || { echo "korvane branches differ in more than 1 file" >&2; exit 1; }
  "$korvane" checkout main >/dev/null
  k_checkout_1=$(echo "$(once "$korvane" checkout one) + $(once "$korvane" checkout main)" | bc)
  cd "$work/git-$n"
  git checkout -q -b one && edit_100 1 && git add . && git commit -q -m "Edit 1 file"
  git checkout -q main
  g_checkout_1=$(echo "$(once git checkout -q one) + $(once git checkout -q main)" | bc)
  if $only_checkout; then
    row "checkout, 100 differ, 2 ways" "$k_checkout" "$g_checkout"
    row "checkout, 1 differs, 2 ways" "$k_checkout_1" "$g_checkout_1"
    continue
  fi

  # 100 edited files in the working copy.
  cd "$work/korvane-$n" && edit_100
  k_diff=$(best_of "$korvane" diff)
  [ "$("$korvane" diff | grep -c '^modified: ')" = 100 ] || { echo "korvane diff is not 100 files" >&2; exit 1; }
  cd "$work/git-$n" && edit_100
  g_diff=$(best_of git diff)

  sizes_note+="$n files: korvane database $db_before MB after add and commit"
  sizes_note+=", $(du -m "$work/korvane-$n/.korvane.db" | cut -f1) MB after the status runs"
  sizes_note+="; .git $(du -sm "$work/git-$n/.git" | cut -f1) MB"$'\n'
  row "add . ($n files)" "$k_add" "$g_add"
  row "commit ($n files)" "$k_commit" "$g_commit"
  row "status, clean ($n files)" "$k_status" "$g_status"
  row "checkout, 100 differ, 2 ways" "$k_checkout" "$g_checkout"
  row "checkout, 1 differs, 2 ways" "$k_checkout_1" "$g_checkout_1"
  row "diff (100 edited files)" "$k_diff" "$g_diff"
  rm -rf "$work/korvane-$n" "$work/git-$n"
done

$only_checkout && exit 0

# A history of 1,000 commits, each changing the one tracked file.
make_files "$work/log-k" 1
cp -r "$work/log-k" "$work/log-g"
file=part000/file00000.xml
cd "$work/log-k" && "$korvane" init >/dev/null
cd "$work/log-g" && git init -q
for i in $(seq 1 1000); do
  sed -i "s/ status=\"[^\"]*\"/ status=\"v$i\"/" "$work/log-k/$file" "$work/log-g/$file"
  (cd "$work/log-k" && "$korvane" add "$file" >/dev/null && "$korvane" commit -m "Change $i" >/dev/null)
  (cd "$work/log-g" && git add "$file" && git commit -q -m "Change $i")
done
repeat=3
cd "$work/log-k"
[ "$("$korvane" log | grep -c '^commit ')" = 1000 ] || { echo "korvane log is not 1000 commits" >&2; exit 1; }
k_log=$(best_of "$korvane" log)
cd "$work/log-g"
g_log=$(best_of git log)
row "log (1,000 commits)" "$k_log" "$g_log"
echo
printf '%s' "$sizes_note"
