"""A clone stopped midway: what the next clone into its target says."""
import base64
import hashlib
import re
import shutil
import socket
import subprocess
import threading

import pytest

from test_serve import KORVANE, LIMIT, korvane, working_copy

pytestmark = pytest.mark.programs


class Stall:
    """A WebSocket server on 127.0.0.1 that completes one handshake and then answers nothing."""

    def __init__(self):
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.url = f"ws://127.0.0.1:{self.sock.getsockname()[1]}"
        self.asked = threading.Event()  # the client has sent its first request
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        self.conn, _ = self.sock.accept()
        self.conn.settimeout(LIMIT)
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.conn.recv(4096)
        key = re.search(rb"(?i)sec-websocket-key: *(\S+)", head).group(1)
        accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
        self.conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        if self.conn.recv(1):
            self.asked.set()

    def close(self):
        self.sock.close()


def test_a_second_clone_into_an_unfinished_one_says_so(tmp_path):
    w1 = working_copy(tmp_path, "w1", "<a>1</a>")
    source = str(w1 / ".korvane.db")
    korvane("clone", source, "done", cwd=tmp_path)
    (tmp_path / "empty").mkdir()

    # Killed once its database is made: the clone waits for the server's first answer.
    stall = Stall()
    clone = subprocess.Popen([KORVANE, "clone", stall.url + "/hub", "--token", "tok", "late"], cwd=tmp_path,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert stall.asked.wait(LIMIT), "the clone never asked the server"
    finally:
        clone.kill()
        clone.wait(timeout=LIMIT)
        stall.close()

    for target, error in [
        ("late", "error: target already exists: late (it holds an unfinished clone; remove it and clone again)\n"),
        ("done", "error: target already exists: done\n"),
        ("empty", "error: target already exists: empty\n"),
    ]:
        run = korvane("clone", source, target, cwd=tmp_path, ok=False)
        assert (run.returncode, run.stderr) == (1, error), target
    assert (tmp_path / "late" / ".korvane.db").exists(), "the leftover is kept"

    shutil.rmtree(tmp_path / "late")
    assert korvane("clone", source, "late", cwd=tmp_path).stdout == "Cloned into late\n"
    assert (tmp_path / "late" / "a.xml").read_text() == '<?xml version="1.0"?>\n<a xmlns="">1</a>\n'
