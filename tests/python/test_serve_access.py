"""Who reaches a `korvane serve run` process, and what it leaves on disk."""
import stat

import pytest

from test_serve import Server, korvane, write_config

pytestmark = pytest.mark.programs


def mode(path):
    return stat.S_IMODE(path.stat().st_mode)


def test_repositories_the_server_creates_are_private(tmp_path):
    repos = tmp_path / "repos"
    repos.mkdir()
    config = tmp_path / "cfg.yaml"
    write_config(config, "tok", {"one": repos / "one.db"})
    with Server(config, tmp_path) as server:
        assert mode(repos / "one.db") == 0o600
        write_config(config, "tok", {"one": repos / "one.db", "two": repos / "two.db"})
        assert server.line() == "config reloaded: 2 repo(s)"
        assert korvane("remote", "list-repos", server.url, "--token", "tok", cwd=tmp_path).stdout == "one\ntwo\n"
        assert mode(repos / "two.db") == 0o600
        assert server.stop()[0] == 0
    assert all(mode(path) == 0o600 for path in repos.iterdir()), sorted(repos.iterdir())
