"""Who reaches a `korvane serve run` process, and what it leaves on disk."""
import socket
import stat
import subprocess
import threading

import pytest

from test_serve import LIMIT, Server, Ws, korvane, write_config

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


def test_dawdlers_from_many_addresses_do_not_keep_a_prompt_client_out(tmp_path):
    write_config(tmp_path / "cfg.yaml", "tok", {"hub": tmp_path / "hub.db"},
                 extra="limits:\n  handshake_timeout_ms: 60000\n")
    with Server(tmp_path / "cfg.yaml", tmp_path) as server:
        host, port = server.url.removeprefix("ws://").split(":")
        # More unfinished handshakes than the server holds in all, each address under its own cap.
        dawdlers = []
        for address in range(1, 10):
            for _ in range(60):
                dawdler = socket.socket()
                dawdler.bind((f"127.0.1.{address}", 0))
                dawdler.connect((host, int(port)))
                dawdler.sendall(b"GET / HTTP/1.1\r\n")
                dawdlers.append(dawdler)
        for _ in range(5):
            assert korvane("remote", "list-repos", server.url, "--token", "tok", cwd=tmp_path).stdout == "hub\n"
        for dawdler in dawdlers:
            dawdler.close()
        assert server.stop()[0] == 0


def test_a_ref_is_deleted_only_under_a_sound_name(tmp_path):
    write_config(tmp_path / "cfg.yaml", "tok", {"hub": tmp_path / "hub.db"})
    with Server(tmp_path / "cfg.yaml", tmp_path) as server:
        ws = Ws(server.url, "tok")
        for name, reply in [
            ("", ("Error", "ref error: invalid ref name: empty")),
            ("heads/main", ("Error", "ref error: invalid ref name: neither HEAD nor under refs/")),
            ("refs/heads/absent", ("RefDeleted", None)),
        ]:
            variant, body = ws.request("DeleteRef", repo="hub", name=name)
            assert (variant, body.get("message")) == reply, name
        ws.close()
        assert server.stop()[0] == 0


def upgrade_status(url, authorization):
    """The status line and body of the server's answer to an upgrade request with this Authorization value."""
    host, port = url.removeprefix("ws://").split(":")
    with socket.create_connection((host, int(port)), timeout=LIMIT) as sock:
        sock.sendall((f"GET /hub HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      f"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                      f"Authorization: {authorization}\r\n\r\n").encode())
        answer = b""
        while chunk := sock.recv(4096):
            answer += chunk
            if answer.startswith(b"HTTP/1.1 101") and b"\r\n\r\n" in answer:
                break
    head, _, body = answer.decode().partition("\r\n\r\n")
    return head.split("\r\n")[0], body


def test_the_bearer_token_is_taken_as_sent(tmp_path):
    write_config(tmp_path / "cfg.yaml", "tok", {"hub": tmp_path / "hub.db"})
    with Server(tmp_path / "cfg.yaml", tmp_path) as server:
        assert upgrade_status(server.url, "Bearer tok")[0] == "HTTP/1.1 101 Switching Protocols"
        for value in ("Bearer tok ", "Bearer tok\t", "Bearer  tok", "Bearer "):
            assert upgrade_status(server.url, value) == ("HTTP/1.1 401 Unauthorized", "invalid token"), repr(value)
        assert upgrade_status(server.url, "Bearer") == ("HTTP/1.1 401 Unauthorized", "invalid Authorization format")
        assert server.stop()[0] == 0


class Mute:
    """A listener on 127.0.0.1 that reads what a client sends and hangs up without a word."""

    def __init__(self):
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.url = f"ws://127.0.0.1:{self.sock.getsockname()[1]}"
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(LIMIT)
                conn.recv(4096)

    def close(self):
        self.sock.close()


def test_a_tls_hint_only_where_the_failure_fits_it(tmp_path):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", "key.pem", "-out", "cert.pem"],
                   cwd=tmp_path, check=True, capture_output=True)
    (tmp_path / "tls").mkdir()
    write_config(tmp_path / "tls" / "cfg.yaml", "tok", {"hub": tmp_path / "hub.db"},
                 extra=f"tls:\n  cert: {tmp_path / 'cert.pem'}\n  key: {tmp_path / 'key.pem'}\n")
    (tmp_path / "plain").mkdir()
    write_config(tmp_path / "plain" / "cfg.yaml", "tok", {"hub": tmp_path / "hub.db"},
                 extra="limits:\n  handshake_timeout_ms: 300\n")
    mute = Mute()
    trusted = {"SSL_CERT_FILE": str(tmp_path / "cert.pem")}
    with Server(tmp_path / "tls" / "cfg.yaml", tmp_path) as tls, Server(tmp_path / "plain" / "cfg.yaml", tmp_path) as plain:
        wss, ws, trust = ("; if the server speaks TLS: use wss://\n", "; if the server does not speak TLS: use ws://\n",
                          "; set SSL_CERT_FILE to trust a private certificate\n")
        cases = [
            # A TLS server answers plain HTTP with a TLS record.
            (tls.url.replace("wss://", "ws://"), trusted, wss),
            # No TLS handshake comes back from a plain server.
            (plain.url.replace("ws://", "wss://"), trusted, ws),
            (tls.url, {"SSL_CERT_FILE": "/nonexistent", "SSL_CERT_DIR": "/nonexistent"}, trust),
            # A plain server that hangs up is just that.
            (mute.url, {}, None),
        ]
        for url, env, hint in cases:
            run = korvane("remote", "list-repos", url, "--token", "tok", cwd=tmp_path, env=env, ok=False)
            assert run.returncode == 1 and run.stderr.startswith(f"error: failed to connect to {url}: "), run.stderr
            assert [h for h in (wss, ws, trust) if h in run.stderr] == ([hint] if hint else []), run.stderr
            assert hint is None or run.stderr.endswith(hint), run.stderr
        assert korvane("remote", "list-repos", tls.url, "--token", "tok", cwd=tmp_path, env=trusted).stdout == "hub\n"
        assert tls.stop()[0] == 0 and plain.stop()[0] == 0
    mute.close()
