"""`korvane serve` as a real server process on 127.0.0.1, used by the command line."""
import os
import pathlib
import re
import selectors
import signal
import stat
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("KORVANE_BUILD_DIR", ROOT / "build"))
KORVANE = str(BUILD / "korvane")
LIMIT = 20  # seconds any wait on the server may take


def korvane(*args, cwd, env=None, ok=True):
    run = subprocess.run([KORVANE, *args], cwd=cwd, capture_output=True, text=True, timeout=60,
                         env={**os.environ, "KORVANE_AUTHOR_NAME": "Ann", "KORVANE_AUTHOR_EMAIL": "a@x", **(env or {})})
    if ok:
        assert run.returncode == 0, run.stderr
    return run


class Server:
    """`korvane serve run CONFIG`, its standard error read line by line."""

    def __init__(self, config, cwd, env=None):
        self.proc = subprocess.Popen([KORVANE, "serve", "run", str(config)], cwd=cwd, stderr=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, text=True, env={**os.environ, **(env or {})})
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.proc.stderr, selectors.EVENT_READ)
        line = self.line()
        match = re.fullmatch(r"korvane server listening on (wss?)://(127\.0\.0\.1:\d+)", line)
        assert match, line
        self.url = f"{match.group(1)}://{match.group(2)}"

    def line(self):
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            if self.selector.select(timeout=deadline - time.monotonic()):
                return self.proc.stderr.readline().rstrip("\n")
        raise AssertionError("the server printed nothing in time")

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        rest = self.proc.communicate(timeout=LIMIT)[1]
        return self.proc.returncode, rest

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=LIMIT)


def write_config(path, token, repos, extra=""):
    lines = ["listen: 127.0.0.1:0", "users:", f"  - name: ann", f"    token: {token}", "repos:"]
    for name, repo in repos.items():
        lines += [f"  {name}:", f"    path: {repo}"]
    tmp = path.with_suffix(".tmp")
    tmp.write_text("\n".join(lines) + "\n" + extra)
    tmp.rename(path)  # as editors save: one event for the whole file


def working_copy(tmp_path, name, text):
    wc = tmp_path / name
    wc.mkdir()
    korvane("init", cwd=wc)
    commit(wc, text)
    return wc


def commit(wc, text):
    (wc / "a.xml").write_text(text)
    korvane("add", "a.xml", cwd=wc)
    korvane("commit", "-m", text, cwd=wc)


def test_init_then_run_serves_push_pull_and_clone(tmp_path):
    korvane("init", "--bare", "hub.db", cwd=tmp_path)
    init = korvane("serve", "init", "--repo", "main:hub.db", "--listen", "127.0.0.1:0", "--output", "cfg.yaml",
                   cwd=tmp_path)
    assert init.stdout == ""
    token = re.fullmatch(r"Config written to cfg\.yaml\nAdmin token: ([A-Za-z0-9_-]{43})\n", init.stderr).group(1)
    assert stat.S_IMODE((tmp_path / "cfg.yaml").stat().st_mode) == 0o600
    assert f"token: {token}" in (tmp_path / "cfg.yaml").read_text()

    with Server(tmp_path / "cfg.yaml", tmp_path) as server:
        url = server.url + "/main"
        assert korvane("remote", "list-repos", server.url, "--token", token, cwd=tmp_path).stdout == "main\n"
        refused = korvane("remote", "list-repos", server.url, "--token", "wrong", cwd=tmp_path, ok=False)
        assert refused.returncode == 1 and refused.stderr.startswith(f"error: failed to connect to {server.url}: ")

        w1 = working_copy(tmp_path, "w1", "<a>1</a>")
        korvane("remote", "add", "origin", url, "--token", token, cwd=w1)
        assert korvane("push", cwd=w1).stdout == f"Pushing to {url}...\nPushed 1 ref(s)\n"
        assert korvane("clone", url, "--token", token, cwd=tmp_path).stdout == "Cloned into main\n"
        clone = tmp_path / "main"
        assert (clone / "a.xml").read_text() == '<?xml version="1.0"?>\n<a xmlns="">1</a>\n'

        commit(w1, "<a>2</a>")
        korvane("push", cwd=w1)
        assert korvane("pull", cwd=clone).stdout == f"Pulling from {url}...\nPulled 1 ref(s)\n"
        assert (clone / "a.xml").read_text() == '<?xml version="1.0"?>\n<a xmlns="">2</a>\n'

        commit(clone, "<a>3 in the clone</a>")
        commit(w1, "<a>3 in w1</a>")
        korvane("push", cwd=w1)
        rejected = korvane("push", cwd=clone, ok=False)
        assert rejected.returncode == 1
        assert rejected.stderr == ("error: push failed: ref error: cannot fast-forward: "
                                   "destination is not an ancestor of source\n")

        status, rest = server.stop()
    assert status == 0
    assert rest == "\nshutting down\n"


def test_reload_swaps_tokens_and_keeps_the_old_on_a_broken_file(tmp_path):
    korvane("init", "--bare", "one.db", cwd=tmp_path)
    config = tmp_path / "server.yaml"
    write_config(config, "first", {"one": tmp_path / "one.db"})
    with Server(config, tmp_path) as server:
        assert korvane("remote", "list-repos", server.url, "--token", "first", cwd=tmp_path).stdout == "one\n"

        write_config(config, "second", {"one": tmp_path / "one.db", "two": tmp_path / "two.db"})
        assert server.line() == "config reloaded: 2 repo(s)"
        deadline = time.monotonic() + LIMIT
        while korvane("remote", "list-repos", server.url, "--token", "second", cwd=tmp_path, ok=False).returncode:
            assert time.monotonic() < deadline, "the new token was never admitted"
            time.sleep(0.05)
        assert korvane("remote", "list-repos", server.url, "--token", "second", cwd=tmp_path).stdout == "one\ntwo\n"
        assert korvane("remote", "list-repos", server.url, "--token", "first", cwd=tmp_path, ok=False).returncode == 1

        config.write_text("listen: [\n")
        assert server.line() == ("warning: could not parse config (keeping old): "
                                 "failed to parse server config YAML")
        assert korvane("remote", "list-repos", server.url, "--token", "second", cwd=tmp_path).stdout == "one\ntwo\n"
        assert server.stop()[0] == 0


@pytest.mark.parametrize("config, error", [
    ("listen: 127.0.0.1:0\nrepos:\n  r:\n    path: ws://elsewhere/r\n",
     "error: failed to open backend at ws://elsewhere/r: a served repository must be a database file, not a URL\n"),
    ("repos: {}\n", "error: failed to parse server config YAML: config: missing field `listen`\n"),
    ("listen: 127.0.0.1:0\nlisten: 127.0.0.1:1\nrepos: {}\n",
     "error: failed to parse server config YAML: config: duplicate key `listen` at line 2 column 1\n"),
])
def test_a_bad_configuration_fails_at_start(tmp_path, config, error):
    (tmp_path / "cfg.yaml").write_text(config)
    run = korvane("serve", "run", "cfg.yaml", cwd=tmp_path, ok=False)
    assert (run.returncode, run.stdout, run.stderr) == (1, "", error)
    assert list(tmp_path.iterdir()) == [tmp_path / "cfg.yaml"], "nothing is created"


def test_tls_configuration_serves_wss(tmp_path):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", "key.pem", "-out", "cert.pem"],
                   cwd=tmp_path, check=True, capture_output=True)
    korvane("init", "--bare", "hub.db", cwd=tmp_path)
    write_config(tmp_path / "cfg.yaml", "tok", {"hub": tmp_path / "hub.db"},
                 extra=f"tls:\n  cert: {tmp_path / 'cert.pem'}\n  key: {tmp_path / 'key.pem'}\n")
    with Server(tmp_path / "cfg.yaml", tmp_path) as server:
        assert server.url.startswith("wss://")
        trusted = {"SSL_CERT_FILE": str(tmp_path / "cert.pem")}
        assert korvane("remote", "list-repos", server.url, "--token", "tok", cwd=tmp_path, env=trusted).stdout == "hub\n"
        untrusted = korvane("remote", "list-repos", server.url, "--token", "tok", cwd=tmp_path, ok=False)
        assert untrusted.returncode == 1
        assert server.stop()[0] == 0
