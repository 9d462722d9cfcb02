#!/usr/bin/env bash
# korvane push, clone and pull against git on the same files, in the same run: korvane over
# ws:// to a `korvane serve run` on 127.0.0.1 and to a bare database file; git over
# `git daemon` on 127.0.0.1 and to a bare repository over file://. A first push to an empty
# target, a clone of it into a fresh directory, then one commit that changes one section
# title of one file, pushed from the first working copy and pulled into the clones.
# Wall-clock seconds, one run each, then the ratios (ws:// against git daemon, bare file
# against file://).
#
# Usage: bench/remote_vs_git.sh [FILES]    FILES spec-like files of about 10 KB (default 700), one commit
#        bench/remote_vs_git.sh --history [COMMITS]
#            COMMITS commits (default 1,000): the first adds one spec-like document of about 7 MB
#            (about 120,000 korvane objects), each later one changes a small file beside it
# KORVANE=path picks the executable (default: build/korvane).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
korvane="${KORVANE:-$root/build/korvane}"
[ -x "$korvane" ] || { echo "no executable at $korvane (build first, or set KORVANE)" >&2; exit 1; }
commits=1
if [ "${1:-}" = "--history" ]; then
  commits="${2:-1000}" count=1 bytes=7000000
else
  count="${1:-700}" bytes=10000
fi
python=/usr/bin/python3

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Both tools take the author from the same private git configuration.
source "$root/bench/git_author.sh"
git config --global pull.ff only

once() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  printf '%.3f\n' "$(echo "scale=3; ($end - $start) / 1000000000" | bc)"
}

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Both working copies: `add` of PATH and `commit`.
commit_both() {
  (cd "$work/kwc" && "$korvane" add "$2" && "$korvane" commit -m "$1") >/dev/null
  (cd "$work/gwc" && git add "$2" && git commit -qm "$1")
}

# The same files and history in a korvane working copy and in a git repository.
"$python" "$root/bench/spec_files.py" "$work/files" "$count" "$bytes"
cp -r "$work/files" "$work/kwc"
cp -r "$work/files" "$work/gwc"
(cd "$work/kwc" && "$korvane" init) >/dev/null
git -C "$work/gwc" init -q
commit_both files .
for i in $(seq 2 "$commits"); do
  for wc in kwc gwc; do printf '<log><entry n="%d">Change %d</entry></log>\n' "$i" "$i" >"$work/$wc/log.xml"; done
  commit_both "Change $i" log.xml
done
objects=$(sqlite3 "$work/kwc/.korvane.db" "SELECT count(*) FROM objects")
git_objects=$(git -C "$work/gwc" rev-list --objects --all | wc -l)
files=$(find "$work/gwc" -name '*.xml' | wc -l)

# The repository server, on a port of its own choosing.
"$korvane" init --bare "$work/hub.db" >/dev/null
printf 'listen: 127.0.0.1:0\nusers:\n  - name: bench\n    token: bench-token\nrepos:\n  hub:\n    path: %s\n' \
  "$work/hub.db" >"$work/serve.yaml"
"$korvane" serve run "$work/serve.yaml" 2>"$work/serve.log" &
pids+=($!)
for _ in $(seq 1 200); do grep -q listening "$work/serve.log" && break; sleep 0.05; done
url="$(sed -n 's/^korvane server listening on //p' "$work/serve.log")"
[ -n "$url" ] || { echo "the server did not start: $(cat "$work/serve.log")" >&2; exit 1; }

# git daemon on loopback, accepting pushes.
git init -q --bare "$work/daemon.git"
port=$(free_port)
git daemon --base-path="$work" --export-all --enable=receive-pack --listen=127.0.0.1 --port="$port" \
  --reuseaddr "$work" 2>"$work/daemon.log" &
pids+=($!)
for _ in $(seq 1 200); do git ls-remote "git://127.0.0.1:$port/daemon.git" >/dev/null 2>&1 && break; sleep 0.05; done

"$korvane" init --bare "$work/bare.db" >/dev/null
git init -q --bare "$work/bare.git"
(cd "$work/kwc" && "$korvane" remote add ws "$url/hub" --token bench-token &&
  "$korvane" remote add file "$work/bare.db") >/dev/null

# Pushes from the first working copies; pulls into each clone.
push_all() {
  cd "$work/kwc"
  k_push_ws=$(once "$korvane" push ws)
  k_push_file=$(once "$korvane" push file)
  cd "$work/gwc"
  g_push_daemon=$(once git push -q "git://127.0.0.1:$port/daemon.git" main)
  g_push_file=$(once git push -q "file://$work/bare.git" main)
}

push_all
first=("$k_push_ws" "$k_push_file" "$g_push_daemon" "$g_push_file")
cd "$work"
k_clone_ws=$(once "$korvane" clone "$url/hub" "$work/kclone-ws" --token bench-token)
k_clone_file=$(once "$korvane" clone "$work/bare.db" "$work/kclone-file")
g_clone_daemon=$(once git clone -q "git://127.0.0.1:$port/daemon.git" "$work/gclone-daemon")
g_clone_file=$(once git clone -q "file://$work/bare.git" "$work/gclone-file")

# The clones hold what was pushed (korvane writes its files by export, so only their number is compared).
for clone in kclone-ws kclone-file; do
  [ "$(find "$work/$clone" -name '*.xml' | wc -l)" = "$files" ] || { echo "$clone is incomplete" >&2; exit 1; }
done
cmp -s "$work/files/part000/file00000.xml" "$work/gclone-daemon/part000/file00000.xml" ||
  { echo "the git clone differs" >&2; exit 1; }

# One commit changing one title of the first file.
for wc in kwc gwc; do sed -i 's|>Section 3 of file 0<|>Section 3 of file 0, edited<|' "$work/$wc/part000/file00000.xml"; done
commit_both "Edit one title" part000/file00000.xml
push_all
cd "$work/kclone-ws" && k_pull_ws=$(once "$korvane" pull)
cd "$work/kclone-file" && k_pull_file=$(once "$korvane" pull)
cd "$work/gclone-daemon" && g_pull_daemon=$(once git pull -q)
cd "$work/gclone-file" && g_pull_file=$(once git pull -q)
for clone in kclone-ws kclone-file gclone-daemon gclone-file; do
  grep -q "file 0, edited" "$work/$clone/part000/file00000.xml" || { echo "$clone did not pull the edit" >&2; exit 1; }
done

ratio() { printf '%.1f' "$(echo "scale=2; $1 / $2" | bc)"; }
row() { printf '| %s | %s s | %s s | %s |\n' "$1" "$2" "$3" "$(ratio "$2" "$3")"; }
echo "$files files, $commits commits: korvane $objects objects, git $git_objects objects; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| operation | korvane | git | ratio |\n|---|---|---|---|\n'
row "first push, ws:// vs git daemon" "${first[0]}" "${first[2]}"
row "first push, bare file vs file://" "${first[1]}" "${first[3]}"
row "clone, ws:// vs git daemon" "$k_clone_ws" "$g_clone_daemon"
row "clone, bare file vs file://" "$k_clone_file" "$g_clone_file"
row "one-commit push, ws:// vs git daemon" "$k_push_ws" "$g_push_daemon"
row "one-commit push, bare file vs file://" "$k_push_file" "$g_push_file"
row "pull, ws:// vs git daemon" "$k_pull_ws" "$g_pull_daemon"
row "pull, bare file vs file://" "$k_pull_file" "$g_pull_file"
