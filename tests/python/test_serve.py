"""`korvane serve` as a real server process on 127.0.0.1, used by the command line."""
import base64
import hashlib
import json
import os
import pathlib
import re
import selectors
import signal
import socket
import stat
import struct
import subprocess
import time

import pytest

pytestmark = pytest.mark.programs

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
        self.pending = b""  # read from standard error, not yet returned as lines
        line = self.line()
        match = re.fullmatch(r"korvane server listening on (wss?)://(127\.0\.0\.1:\d+)", line)
        assert match, line
        self.url = f"{match.group(1)}://{match.group(2)}"

    def line(self):
        """The next line; lines that arrive together are returned one by one."""
        deadline = time.monotonic() + LIMIT
        while b"\n" not in self.pending:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not self.selector.select(timeout=remaining):
                raise AssertionError("the server printed nothing in time")
            chunk = os.read(self.proc.stderr.fileno(), 65536)
            if not chunk:
                raise AssertionError(f"the server ended; it printed {self.pending!r}")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        rest = self.proc.communicate(timeout=LIMIT)[1]
        return self.proc.returncode, self.pending.decode() + rest

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=LIMIT)


class Ws:
    """A bare WebSocket client speaking the server's JSON messages, one per frame."""

    def __init__(self, url, token):
        host, port = url.removeprefix("ws://").split(":")
        self.sock = socket.create_connection((host, int(port)), timeout=LIMIT)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET / HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                           f"Authorization: Bearer {token}\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            assert chunk, "the server closed during the handshake"
            head += chunk
        assert head.startswith(b"HTTP/1.1 101"), head
        self.next_id = 1

    def exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def send(self, message):
        payload = json.dumps(message).encode()
        mask = os.urandom(4)
        size = len(payload)
        head = bytes([0x82]) + (bytes([0x80 | size]) if size < 126 else
                                 bytes([0x80 | 126]) + struct.pack(">H", size) if size < 65536 else
                                 bytes([0x80 | 127]) + struct.pack(">Q", size))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def recv(self):
        """The next message, or None once the server has closed the connection."""
        head = self.exactly(2)
        if head is None:
            return None
        size = head[1] & 0x7F
        if size >= 126:
            size = struct.unpack(">H" if size == 126 else ">Q", self.exactly(2 if size == 126 else 8))[0]
        payload = self.exactly(size)
        if head[0] & 0x0F == 8 or payload is None:
            return None
        return json.loads(payload)

    def request(self, variant, **fields):
        """Sends one request and returns its reply as (variant, fields), skipping notifications."""
        ident = self.next_id
        self.next_id += 1
        self.send({variant: {"id": ident, **fields}})
        while True:
            reply = self.recv()
            assert reply is not None, "the server closed the connection"
            (name, body), = reply.items()
            if body.get("id") == ident:
                return name, body

    def close(self):
        self.sock.close()


def text_hash(text):
    return "sha256:" + hashlib.sha256(text.encode()).hexdigest()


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
        assert rejected.stderr == ("error: push failed: cannot fast-forward 'main': "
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


def test_a_reload_names_the_settings_that_need_a_restart_and_a_handshake_has_seconds(tmp_path):
    korvane("init", "--bare", "hub.db", cwd=tmp_path)
    config = tmp_path / "cfg.yaml"
    start = f"listen: 127.0.0.1:0\nusers:\n  - name: ann\n    token: tok\nrepos:\n  hub:\n    path: {tmp_path / 'hub.db'}\n"
    config.write_text(start)
    with Server(config, tmp_path) as server:
        # Left unfinished, with no handshake limit configured.
        host, port = server.url.removeprefix("ws://").split(":")
        half = socket.create_connection((host, int(port)), timeout=LIMIT)
        half.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")

        restart = "warning: changed settings read only at start ({}): restart the server to apply them"
        tls = "tls:\n  cert: c.pem\n  key: k.pem\n"
        limits = "limits:\n  max_transactions: 3\n"
        cases = [
            (start.replace("token: tok", "token: other"), None),
            (start + limits, "limits"),
            (start.replace("127.0.0.1:0", "127.0.0.1:1") + tls + limits, "listen, tls, limits"),
            (start + tls, "tls"),
            (start, None),
        ]
        for text, changed in cases:
            (tmp_path / "next.yaml").write_text(text)
            (tmp_path / "next.yaml").rename(config)
            assert server.line() == "config reloaded: 1 repo(s)", text
            if changed:
                assert server.line() == restart.format(changed), text

        # A limit below what a push may hold is refused, on reload as at start.
        (tmp_path / "next.yaml").write_text(start + "limits:\n  max_pending_bytes: 1000\n")
        (tmp_path / "next.yaml").rename(config)
        assert server.line() == ("warning: could not parse config (keeping old): limits.max_pending_bytes: 1000 is "
                                 "below the floor of 134217728 bytes, what a push may hold uncommitted")

        assert half.recv(1) == b"", "an unfinished handshake is closed within seconds"
        status, rest = server.stop()
    assert status == 0 and rest == "\nshutting down\n"


def test_a_reload_under_way_when_interrupted_is_reported_before_the_shutdown(tmp_path):
    korvane("init", "--bare", "hub.db", cwd=tmp_path)
    config = tmp_path / "cfg.yaml"
    write_config(config, "tok", {"hub": tmp_path / "hub.db"})
    with Server(config, tmp_path) as server:
        # Creating this many repositories keeps the reload busy past the debounce, when the interrupt comes.
        write_config(config, "tok", {f"r{i}": tmp_path / f"r{i}.db" for i in range(400)})
        time.sleep(0.6)
        status, rest = server.stop()
    assert status == 0 and rest.endswith("\nshutting down\n"), rest
    assert rest in ("\nshutting down\n", "config reloaded: 400 repo(s)\n\nshutting down\n"), rest


@pytest.mark.parametrize("config, error", [
    ("listen: 127.0.0.1:0\nrepos:\n  r:\n    path: ws://elsewhere/r\n",
     "error: failed to open backend at ws://elsewhere/r: a served repository must be a database file, not a URL\n"),
    ("repos: {}\n", "error: failed to parse server config YAML: config: missing field `listen`\n"),
    ("listen: 127.0.0.1:65536\nrepos: {}\n", "error: failed to start WebSocket server: storage error: invalid port value\n"),
    ("listen: 127.0.0.1:http\nrepos: {}\n", "error: failed to start WebSocket server: storage error: invalid port value\n"),
    ("listen: 127.0.0.1:0\nlisten: 127.0.0.1:1\nrepos: {}\n",
     "error: failed to parse server config YAML: config: duplicate key `listen` at line 2 column 1\n"),
    ("listen: 127.0.0.1:0\nrepos: {}\nlimits:\n  max_pending_bytes: 134217727\n",
     "error: limits.max_pending_bytes: 134217727 is below the floor of 134217728 bytes, "
     "what a push may hold uncommitted\n"),
])
def test_a_bad_configuration_fails_at_start(tmp_path, config, error):
    (tmp_path / "cfg.yaml").write_text(config)
    run = korvane("serve", "run", "cfg.yaml", cwd=tmp_path, ok=False)
    assert (run.returncode, run.stdout, run.stderr) == (1, "", error)
    assert list(tmp_path.iterdir()) == [tmp_path / "cfg.yaml"], "nothing is created"


@pytest.mark.parametrize("make, error", [
    (lambda path: None, "No such file or directory"),
    (lambda path: path.mkdir(), "Is a directory"),
])
def test_a_configuration_that_cannot_be_read_fails_at_start(tmp_path, make, error):
    make(tmp_path / "cfg")
    run = korvane("serve", "run", "cfg", cwd=tmp_path, ok=False)
    assert (run.returncode, run.stdout, run.stderr) == (1, "", f"error: failed to read config file cfg: {error}\n")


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


def test_objects_pushed_under_another_identity_are_refused(tmp_path):
    korvane("init", "--bare", "hub.db", cwd=tmp_path)
    write_config(tmp_path / "cfg.yaml", "tok", {"hub": tmp_path / "hub.db"})
    with Server(tmp_path / "cfg.yaml", tmp_path) as server:
        ws = Ws(server.url, "tok")
        hundred = text_hash("100")
        _, created = ws.request("BeginTransaction", repo="hub")
        tx = created["tx_id"]
        assert ws.request("TxPut", tx_id=tx, hash=hundred, object={"Text": {"content": "999999"}})[0] == "Ok"
        assert ws.request("TxCommit", tx_id=tx) == (
            "Error", {"id": 3, "message": f"invalid object: object {hundred} does not match its content"})
        assert ws.request("Get", repo="hub", hash=hundred)[1]["object"] is None

        assert ws.request("TxPut", tx_id=tx, hash=hundred, object={"Text": {"content": "100"}})[0] == "Ok"
        assert ws.request("TxCommit", tx_id=tx)[0] == "Ok"
        # A stored object is never replaced, not even by a put the check would refuse.
        tx = ws.request("BeginTransaction", repo="hub")[1]["tx_id"]
        assert ws.request("TxPut", tx_id=tx, hash=hundred, object={"Text": {"content": "999999"}})[0] == "Ok"
        assert ws.request("TxCommit", tx_id=tx)[0] == "Ok"
        assert ws.request("Get", repo="hub", hash=hundred)[1]["object"] == {"Text": {"content": "100"}}
        ws.close()
        assert server.stop()[0] == 0


def forge(db, old, new):
    """Rewrites, in place, the stored text object `old` to read `new` under its old hash."""
    import sqlite3
    with sqlite3.connect(db) as conn:
        before = json.dumps({"Text": {"content": old}}, separators=(",", ":"))
        after = json.dumps({"Text": {"content": new}}, separators=(",", ":"))
        changed = conn.execute("UPDATE objects SET data = CAST(? AS BLOB) WHERE CAST(data AS TEXT) = ?",
                               (after, before)).rowcount
        assert changed == 1


def test_pull_and_clone_refuse_a_forged_history(tmp_path):
    korvane("init", "--bare", "hub.db", cwd=tmp_path)
    w1 = working_copy(tmp_path, "w1", "<a>100</a>")
    korvane("remote", "add", "origin", str(tmp_path / "hub.db"), cwd=w1)
    korvane("push", cwd=w1)
    korvane("clone", str(tmp_path / "hub.db"), "w2", cwd=tmp_path)
    commit(w1, "<a>200</a>")
    korvane("push", cwd=w1)
    forge(tmp_path / "hub.db", "200", "999999")

    mismatch = re.compile(r"invalid object: object sha256:[0-9a-f]{64} does not match its content\n")
    pulled = korvane("pull", cwd=tmp_path / "w2", ok=False)
    assert pulled.returncode == 1 and pulled.stderr.startswith("error: pull failed: "), pulled.stderr
    assert mismatch.search(pulled.stderr), pulled.stderr
    assert (tmp_path / "w2" / "a.xml").read_text() == '<?xml version="1.0"?>\n<a xmlns="">100</a>\n'
    cloned = korvane("clone", str(tmp_path / "hub.db"), "w3", cwd=tmp_path, ok=False)
    assert cloned.returncode == 1 and mismatch.search(cloned.stderr), cloned.stderr


def test_connections_are_bounded_in_time_and_in_what_they_hold(tmp_path):
    korvane("init", "--bare", "hub.db", cwd=tmp_path)
    write_config(tmp_path / "cfg.yaml", "tok", {"hub": tmp_path / "hub.db"},
                 extra="limits:\n  handshake_timeout_ms: 300\n  idle_timeout_ms: 600\n  max_transactions: 2\n")
    with Server(tmp_path / "cfg.yaml", tmp_path) as server:
        host, port = server.url.removeprefix("ws://").split(":")
        silent = socket.create_connection((host, int(port)), timeout=LIMIT)
        half = socket.create_connection((host, int(port)), timeout=LIMIT)
        half.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
        ws = Ws(server.url, "tok")
        start = time.monotonic()
        assert silent.recv(1) == b"" and half.recv(1) == b"", "an unfinished handshake is closed"
        assert time.monotonic() - start < 5

        assert ws.request("BeginTransaction", repo="hub")[0] == "TransactionCreated"
        tx = ws.request("BeginTransaction", repo="hub")[1]["tx_id"]
        assert ws.request("BeginTransaction", repo="hub")[1]["message"] == (
            "too many open transactions on this connection (limit 2)")
        big = "x" * 3000
        assert ws.request("TxPut", tx_id=tx, hash=text_hash(big), object={"Text": {"content": big}})[0] == "Ok"

        start = time.monotonic()
        assert ws.recv() is None, "an idle connection is closed"
        assert 0.3 < time.monotonic() - start < 5
        # Its transactions were rolled back: nothing of them is stored, and the server still answers.
        again = Ws(server.url, "tok")
        assert again.request("Get", repo="hub", hash=text_hash(big))[1]["object"] is None
        for s in (silent, half, again, ws):
            s.close()
        assert server.stop()[0] == 0


def test_a_repository_token_guards_its_repository_and_its_notifications(tmp_path):
    for name in ("open", "secret"):
        korvane("init", "--bare", f"{name}.db", cwd=tmp_path)
    (tmp_path / "cfg.yaml").write_text(
        "listen: 127.0.0.1:0\nusers:\n  - name: ann\n    token: user-token\nrepos:\n"
        f"  open:\n    path: {tmp_path / 'open.db'}\n"
        f"  secret:\n    path: {tmp_path / 'secret.db'}\n    token: repo-token\n")
    with Server(tmp_path / "cfg.yaml", tmp_path) as server:
        def list_repos(token):
            return korvane("remote", "list-repos", server.url, "--token", token, cwd=tmp_path).stdout
        # Each token opens its own repositories: the user's the server-wide ones, a
        # repository's token that repository alone.
        assert list_repos("user-token") == "open\n"
        assert list_repos("repo-token") == "secret\n"

        w1 = working_copy(tmp_path, "w1", "<a>1</a>")
        for repo, token in (("secret", "user-token"), ("open", "repo-token")):
            korvane("remote", "add", "origin", f"{server.url}/{repo}", "--token", token, cwd=w1)
            refused = korvane("push", cwd=w1, ok=False)
            cloned = korvane("clone", f"{server.url}/{repo}", "--token", token, f"not-{repo}", cwd=tmp_path, ok=False)
            for run in (refused, cloned):
                assert run.returncode == 1 and f"storage error: repository not found: {repo}\n" in run.stderr, run.stderr
                assert run.stderr.count("storage error: ") == 1, run.stderr
        korvane("remote", "add", "origin", server.url + "/secret", "--token", "repo-token", cwd=w1)
        korvane("push", cwd=w1)
        korvane("remote", "add", "origin", server.url + "/open", "--token", "user-token", cwd=w1)
        korvane("push", cwd=w1)

        # Ref changes reach only the connections that may read the repository.
        user, holder = Ws(server.url, "user-token"), Ws(server.url, "repo-token")
        writers = {"secret": Ws(server.url, "repo-token"), "open": Ws(server.url, "user-token")}
        head = text_hash("x")
        for repo, writer in writers.items():
            tx = writer.request("BeginTransaction", repo=repo)[1]["tx_id"]
            assert writer.request("TxPut", tx_id=tx, hash=head, object={"Text": {"content": "x"}})[0] == "Ok"
            assert writer.request("TxCommit", tx_id=tx)[0] == "Ok"
            assert writer.request("SetRef", repo=repo, name="refs/heads/x", hash=head)[0] == "RefSet"
        for repo, other in (("secret", "open"), ("open", "secret")):
            assert writers[repo].request("BeginTransaction", repo=other) == (
                "Error", {"id": 5, "message": f"storage error: repository not found: {other}"})

        def told(ws):
            ws.send({"ListRepositories": {"id": 99}})
            seen = []
            while (message := ws.recv()) and "RepositoryList" not in message:
                seen.append(message["RefUpdated"]["repo"])
            return seen
        assert told(user) == ["open"]
        assert told(holder) == ["secret"]
        for ws in (user, holder, *writers.values()):
            ws.close()
        assert server.stop()[0] == 0
