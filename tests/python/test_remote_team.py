"""A team sharing work through a bare file and through a `korvane serve run` process."""
import contextlib

import pytest

from test_serve import Server, commit, korvane, working_copy, write_config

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
