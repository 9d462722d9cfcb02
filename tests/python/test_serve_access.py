"""Who reaches a `korvane serve run` process, and what it leaves on disk."""
import socket
import stat
import subprocess

import pytest

from test_serve import LIMIT, Server, korvane, write_config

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


def test_a_tls_server_reached_the_wrong_way_says_what_to_do(tmp_path):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", "key.pem", "-out", "cert.pem"],
                   cwd=tmp_path, check=True, capture_output=True)
    write_config(tmp_path / "cfg.yaml", "tok", {"hub": tmp_path / "hub.db"},
                 extra=f"tls:\n  cert: {tmp_path / 'cert.pem'}\n  key: {tmp_path / 'key.pem'}\n")
    with Server(tmp_path / "cfg.yaml", tmp_path) as server:
        plain = server.url.replace("wss://", "ws://")
        trusted = {"SSL_CERT_FILE": str(tmp_path / "cert.pem")}
        cases = [
            (plain, trusted, "; if the server speaks TLS: use wss://\n"),
            (server.url, {"SSL_CERT_FILE": "/nonexistent", "SSL_CERT_DIR": "/nonexistent"},
             "; set SSL_CERT_FILE to trust a private certificate\n"),
        ]
        for url, env, hint in cases:
            run = korvane("remote", "list-repos", url, "--token", "tok", cwd=tmp_path, env=env, ok=False)
            assert run.returncode == 1 and run.stderr.startswith(f"error: failed to connect to {url}: "), run.stderr
            assert run.stderr.endswith(hint), run.stderr
        assert korvane("remote", "list-repos", server.url, "--token", "tok", cwd=tmp_path, env=trusted).stdout == "hub\n"
        assert server.stop()[0] == 0
