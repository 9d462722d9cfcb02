"""A team sharing work through a bare file and through a `korvane serve run` process."""
import contextlib
import sqlite3
import subprocess

import pytest

from test_serve import KORVANE, Server, commit, korvane, working_copy, write_config

pytestmark = pytest.mark.programs

XML = '<?xml version="1.0"?>\n'


@contextlib.contextmanager
def hub(kind, tmp_path):
    """The URL of an empty shared repository, and the token to give with it."""
    korvane("init", "--bare", "hub.db", cwd=tmp_path)
    if kind == "file":
        yield str(tmp_path / "hub.db"), None
        return
    write_config(tmp_path / "cfg.yaml", "tok", {"hub": tmp_path / "hub.db"})
    with Server(tmp_path / "cfg.yaml", tmp_path) as server:
        yield server.url + "/hub", "tok"
        assert server.stop()[0] == 0


def add_remote(wc, url, token):
    korvane("remote", "add", "origin", url, *(["--token", token] if token else []), cwd=wc)


def on_branch(wc, branch, text):
    korvane("checkout", branch, cwd=wc)
    commit(wc, text)


@pytest.mark.parametrize("kind", ["file", "ws"])
def test_branches_behind_or_ahead_move_and_diverged_ones_are_named(tmp_path, kind):
    with hub(kind, tmp_path) as (url, token):
        ann = working_copy(tmp_path, "ann", "<a>1</a>")
        korvane("branch", "ann", cwd=ann)
        korvane("branch", "docs", cwd=ann)
        add_remote(ann, url, token)
        korvane("push", cwd=ann)
        bob = tmp_path / "bob"
        korvane("clone", url, "bob", *(["--token", token] if token else []), cwd=tmp_path)
        add_remote(bob, url, token)

        # Bob moves main; Ann's copy of main is now behind, which stops nothing.
        commit(bob, "<a>2 by bob</a>")
        assert korvane("push", cwd=bob).stdout == f"Pushing to {url}...\nPushed 1 ref(s)\n"
        on_branch(ann, "ann", "<a>ann's</a>")
        assert korvane("push", cwd=ann).stdout == f"Pushing to {url}...\nPushed 1 ref(s)\n"
        korvane("checkout", "main", cwd=ann)
        assert korvane("pull", cwd=ann).stdout == f"Pulling from {url}...\nPulled 1 ref(s)\n"
        assert (ann / "a.xml").read_text() == XML + '<a xmlns="">2 by bob</a>\n'
        # Bob's main ahead of the hub's is left by a pull and sent by the next push.
        commit(bob, "<a>2b by bob</a>")
        assert korvane("pull", cwd=bob).stdout == f"Pulling from {url}...\nPulled 1 ref(s)\n"
        assert korvane("push", cwd=bob).stdout == f"Pushing to {url}...\nPushed 1 ref(s)\n"

        # Both move main and docs apart; only ann's branch moves cleanly.
        korvane("pull", cwd=ann)
        commit(ann, "<a>3 by ann</a>")
        on_branch(ann, "docs", "<a>docs by ann</a>")
        on_branch(ann, "ann", "<a>ann's second</a>")
        korvane("push", cwd=ann)
        commit(bob, "<a>3 by bob</a>")
        on_branch(bob, "docs", "<a>docs by bob</a>")
        korvane("checkout", "main", cwd=bob)
        refusal = ("cannot fast-forward 'docs': destination is not an ancestor of source; "
                   "cannot fast-forward 'main': destination is not an ancestor of source\n")
        pushed = korvane("push", cwd=bob, ok=False)
        assert (pushed.returncode, pushed.stdout, pushed.stderr) == (
            1, f"Pushing to {url}...\nEverything up-to-date\n", "error: push failed: " + refusal)
        pulled = korvane("pull", cwd=bob, ok=False)
        assert (pulled.returncode, pulled.stdout, pulled.stderr) == (
            1, f"Pulling from {url}...\nPulled 1 ref(s)\n", "error: pull failed: " + refusal)
        assert (bob / "a.xml").read_text() == XML + '<a xmlns="">3 by bob</a>\n', "a refused current branch stays"

        # Refused branches other than the current one still let its files come.
        korvane("checkout", "ann", cwd=bob)
        assert (bob / "a.xml").read_text() == XML + '<a xmlns="">ann\'s second</a>\n'
        commit(ann, "<a>ann's third</a>")
        korvane("push", cwd=ann)
        pulled = korvane("pull", cwd=bob, ok=False)
        assert (pulled.returncode, pulled.stdout, pulled.stderr) == (
            1, f"Pulling from {url}...\nPulled 1 ref(s)\n", "error: pull failed: " + refusal)
        assert (bob / "a.xml").read_text() == XML + '<a xmlns="">ann\'s third</a>\n'
        assert korvane("status", cwd=bob).stdout == "On branch ann\nnothing to commit, working tree clean\n"


def state(wc):
    """Every ref of the working copy's repository, its files and what status says."""
    with contextlib.closing(sqlite3.connect(wc / ".korvane.db")) as db:
        refs = db.execute("SELECT name, hash FROM refs ORDER BY name").fetchall()
    files = {p.name: p.read_bytes() for p in wc.iterdir() if p.suffix == ".xml"}
    return refs, files, korvane("status", cwd=wc).stdout


LOST = "error: cannot pull: a.xml has changes that are not committed. Commit or revert them first.\n"


@pytest.mark.parametrize("kind", ["file", "ws"])
def test_a_pull_stopped_by_local_work_moves_no_ref_and_writes_no_file(tmp_path, kind):
    with hub(kind, tmp_path) as (url, token):
        ann = working_copy(tmp_path, "ann", "<a>1</a>")
        korvane("branch", "side", cwd=ann)
        add_remote(ann, url, token)
        korvane("push", cwd=ann)
        korvane("clone", url, "bob", *(["--token", token] if token else []), cwd=tmp_path)
        bob = tmp_path / "bob"
        # Two branches move on the hub, the current one among them.
        commit(ann, "<a>2</a>")
        on_branch(ann, "side", "<a>side 2</a>")
        korvane("push", cwd=ann)

        (bob / "a.xml").write_text("<a>bob's edit</a>")
        before = state(bob)
        pulled = korvane("pull", cwd=bob, ok=False)
        assert (pulled.returncode, pulled.stdout, pulled.stderr) == (1, "", LOST)
        assert state(bob) == before, "no ref moved, no file changed"

        if kind == "file":
            return  # the rest through a bare file: tests/cpp/cli_remote_test.cpp
        # An untracked file where the pulled tree puts one is found once the
        # branch has moved; the file is kept.
        korvane("revert", "a.xml", cwd=bob)
        korvane("checkout", "main", cwd=ann)
        (ann / "b.xml").write_text("<b>ann's</b>")
        korvane("add", "b.xml", cwd=ann)
        korvane("commit", "-m", "b", cwd=ann)
        korvane("push", cwd=ann)
        (bob / "b.xml").write_text("<b>bob's</b>")
        pulled = korvane("pull", cwd=bob, ok=False)
        assert (pulled.returncode, pulled.stdout, pulled.stderr) == (
            1, f"Pulling from {url}...\nPulled 2 ref(s)\n",
            "error: cannot pull: untracked file b.xml would be overwritten. Move or remove it first.\n")
        assert (bob / "b.xml").read_text() == "<b>bob's</b>"
        assert (bob / "a.xml").read_text() == XML + '<a xmlns="">1</a>\n'


def test_an_edit_made_while_a_pull_runs_stops_it(tmp_path):
    with hub("file", tmp_path) as (url, _):
        ann = working_copy(tmp_path, "ann", "<a>1</a>")
        add_remote(ann, url, None)
        korvane("push", cwd=ann)
        korvane("clone", url, "bob", cwd=tmp_path)
        bob = tmp_path / "bob"
        commit(ann, "<a>2</a>")
        korvane("push", cwd=ann)
        # The hub is locked: the pull checks the working copy, says so, then
        # waits for the hub while the file is edited.
        with contextlib.closing(sqlite3.connect(tmp_path / "hub.db", isolation_level=None)) as lock:
            lock.execute("BEGIN EXCLUSIVE")
            pull = subprocess.Popen([KORVANE, "pull"], cwd=bob, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True)
            assert pull.stdout.readline() == f"Pulling from {url}...\n"
            (bob / "a.xml").write_text("<a>edited meanwhile</a>")
            lock.execute("COMMIT")
        out, err = pull.communicate(timeout=60)
        assert (pull.returncode, out, err) == (1, "Pulled 1 ref(s)\n", LOST)
        assert (bob / "a.xml").read_text() == "<a>edited meanwhile</a>"
