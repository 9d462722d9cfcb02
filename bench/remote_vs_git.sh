#!/usr/bin/env bash
# korvane push and clone against git push and clone of the same files, in the same run:
# korvane over ws:// to a `korvane serve run` on 127.0.0.1 and to a bare database file;
# git to a bare repository over file:// and over `git daemon` on 127.0.0.1. Each push
# goes to a fresh empty target, each clone into a fresh directory; wall-clock seconds,
# one run each, then the ratios.
#
# Usage: bench/remote_vs_git.sh [FILES]   (default 700 spec-like files of about 10 KB, one commit)
# KORVANE=path picks the executable (default: build/korvane).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
korvane="${KORVANE:-$root/build/korvane}"
[ -x "$korvane" ] || { echo "no executable at $korvane (build first, or set KORVANE)" >&2; exit 1; }
count="${1:-700}"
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

# The same files committed once in a korvane working copy and in a git repository.
"$python" "$root/bench/spec_files.py" "$work/files" "$count"
cp -r "$work/files" "$work/kwc"
cp -r "$work/files" "$work/gwc"
(cd "$work/kwc" && "$korvane" init && "$korvane" add . && "$korvane" commit -m files) >/dev/null
(cd "$work/gwc" && git init -q && git add . && git commit -qm files)
objects=$(sqlite3 "$work/kwc/.korvane.db" "SELECT count(*) FROM objects")
git_objects=$(git -C "$work/gwc" rev-list --objects --all | wc -l)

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

cd "$work/kwc"
k_push_ws=$(once "$korvane" push ws)
k_push_file=$(once "$korvane" push file)
cd "$work"
k_clone_ws=$(once "$korvane" clone "$url/hub" "$work/kclone-ws" --token bench-token)
k_clone_file=$(once "$korvane" clone "$work/bare.db" "$work/kclone-file")
cd "$work/gwc"
g_push_file=$(once git push -q "file://$work/bare.git" main)
g_push_daemon=$(once git push -q "git://127.0.0.1:$port/daemon.git" main)
cd "$work"
g_clone_file=$(once git clone -q "file://$work/bare.git" "$work/gclone-file")
g_clone_daemon=$(once git clone -q "git://127.0.0.1:$port/daemon.git" "$work/gclone-daemon")

# The clones hold what was pushed (korvane writes its files by export, so only their number is compared).
for clone in kclone-ws kclone-file; do
  [ "$(find "$work/$clone" -name '*.xml' | wc -l)" = "$count" ] || { echo "$clone is incomplete" >&2; exit 1; }
done
cmp -s "$work/files/part000/file00000.xml" "$work/gclone-daemon/part000/file00000.xml" ||
  { echo "the git clone differs" >&2; exit 1; }

ratio() { printf '%.1f' "$(echo "scale=2; $1 / $2" | bc)"; }
echo "$count files, one commit: korvane $objects objects, git $git_objects objects; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| operation | korvane | git | ratio |\n|---|---|---|---|\n'
printf '| push, korvane ws:// vs git file:// | %s s | %s s | %s |\n' "$k_push_ws" "$g_push_file" "$(ratio "$k_push_ws" "$g_push_file")"
printf '| push, korvane ws:// vs git daemon | %s s | %s s | %s |\n' "$k_push_ws" "$g_push_daemon" "$(ratio "$k_push_ws" "$g_push_daemon")"
printf '| push, korvane bare file vs git file:// | %s s | %s s | %s |\n' "$k_push_file" "$g_push_file" "$(ratio "$k_push_file" "$g_push_file")"
printf '| clone, korvane ws:// vs git file:// | %s s | %s s | %s |\n' "$k_clone_ws" "$g_clone_file" "$(ratio "$k_clone_ws" "$g_clone_file")"
printf '| clone, korvane ws:// vs git daemon | %s s | %s s | %s |\n' "$k_clone_ws" "$g_clone_daemon" "$(ratio "$k_clone_ws" "$g_clone_daemon")"
printf '| clone, korvane bare file vs git file:// | %s s | %s s | %s |\n' "$k_clone_file" "$g_clone_file" "$(ratio "$k_clone_file" "$g_clone_file")"
