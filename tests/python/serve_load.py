"""Many clients at once against one `korvane serve run` process.

`run_load` starts the server, lets every kind of client loose on it at the same moment while its
configuration is rewritten again and again, and then checks what the server holds. The test runs it
small; bench/serve_load.py runs it long and reports memory.
"""
import collections
import os
import random
import socket
import sqlite3
import struct
import threading
from concurrent.futures import ThreadPoolExecutor

from test_serve import LIMIT, Server, Ws, korvane, text_hash, write_config

TOKEN = "load-token"
SEED = "<doc><p>seed</p></doc>"
SEED_FILE = '<?xml version="1.0"?>\n<doc xmlns=""><p>seed</p></doc>\n'

# How many clients of each kind run at once (50 in all).
MIX = {"cli": 8, "list": 4, "writer": 24, "dropper": 7, "garbage": 7}


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError("no VmRSS")


def hex_head(wc, branch):
    with sqlite3.connect(wc / ".korvane.db") as conn:
        (value,), = conn.execute("SELECT hash FROM refs WHERE name = ?", (f"refs/heads/{branch}",))
    return "sha256:" + bytes(value).hex()


def pairs(refs):
    """A RefList's refs as a dict, whichever way the pairs are spelled."""
    if isinstance(refs, dict):
        return refs
    return {name: value for name, value in refs}


def abort(sock):
    """Closes with a reset, as a crashed client does: no close frame, no FIN."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Burst:
    """One round of clients: what each was told succeeded, for the checks afterwards."""

    def __init__(self, server, work, round_no, writer_puts):
        self.server = server
        self.url = server.url
        self.work = work
        self.round = round_no
        self.writer_puts = writer_puts
        self.kinds = [kind for kind, n in MIX.items() for _ in range(n)]
        random.Random(round_no).shuffle(self.kinds)
        self.barrier = threading.Barrier(len(self.kinds), timeout=LIMIT)
        self.heads = {}          # branch pushed by a command-line client -> its commit
        # The first three command-line clients race to create one branch: exactly one may win.
        self.racers = [i for i, kind in enumerate(self.kinds) if kind == "cli"][:3]
        self.race = collections.Counter()
        # Each garbage client speaks its own kind of nonsense.
        self.nonsense = {i: n for n, i in enumerate(i for i, kind in enumerate(self.kinds) if kind == "garbage")}
        self.load_refs = {}      # ref set by a writer -> the object it names
        self.stored = set()      # objects of acknowledged commits
        self.dropped = set()     # objects of transactions cut off before commit
        self.seen = collections.Counter()

    def run(self):
        with ThreadPoolExecutor(max_workers=len(self.kinds)) as pool:
            for future in [pool.submit(self.client, i, kind) for i, kind in enumerate(self.kinds)]:
                future.result()

    def client(self, i, kind):
        tag = f"r{self.round}c{i}"
        if kind in ("writer", "dropper", "garbage"):
            getattr(self, kind)(tag, i)
        elif kind == "cli":
            self.barrier.wait()
            self.cli(tag, f"r{self.round}race" if i in self.racers else tag)
        else:
            self.barrier.wait()
            getattr(self, kind)(tag)
        self.seen[kind] += 1

    def cli(self, tag, branch):
        """Clones, branches, commits and pushes a branch with the command line."""
        url = self.url + "/hub"
        clone = self.work / tag
        assert korvane("clone", url, str(clone), "--token", TOKEN, cwd=self.work).stdout == f"Cloned into {clone}\n"
        assert (clone / "a.xml").read_text() == SEED_FILE
        korvane("checkout", "-b", branch, cwd=clone)
        (clone / "a.xml").write_text(f"<doc><p>{tag}</p></doc>")
        korvane("add", "a.xml", cwd=clone)
        korvane("commit", "-m", tag, cwd=clone)
        pushed = korvane("push", cwd=clone, ok=False)
        if branch == tag or pushed.returncode == 0:
            assert (pushed.returncode, pushed.stdout) == (0, f"Pushing to {url}...\nPushed 1 ref(s)\n"), pushed.stderr
            self.heads[branch] = hex_head(clone, branch)
            self.race[branch != tag] += 1
        else:
            assert pushed.returncode == 1
            assert pushed.stderr in (
                f"error: push failed: cannot fast-forward '{branch}': destination is not an ancestor of source\n",
                f"error: push failed: ref changed during synchronisation: refs/heads/{branch}\n"), \
                pushed.stderr

    def list(self, tag):
        assert korvane("remote", "list-repos", self.url, "--token", TOKEN, cwd=self.work).stdout == "hub\nother\n"

    def writer(self, tag, i):
        """Commits objects over the protocol, points a ref at the last, reads a neighbour's ref."""
        ws = Ws(self.url, TOKEN)
        self.barrier.wait()
        repo = "hub" if i % 3 else "other"
        for batch in range(self.writer_puts):
            tx = ws.request("BeginTransaction", repo=repo)[1]["tx_id"]
            texts = [f"{tag} batch {batch} item {n}" for n in range(5)]
            for text in texts:
                assert ws.request("TxPut", tx_id=tx, hash=text_hash(text), object={"Text": {"content": text}}) == (
                    "Ok", {"id": ws.next_id - 1})
            assert ws.request("TxCommit", tx_id=tx)[0] == "Ok"
            self.stored.update((repo, text_hash(t)) for t in texts)
            last = text_hash(texts[-1])
            assert ws.request("SetRef", repo=repo, name=f"refs/load/{tag}", hash=last)[0] == "RefSet"
            self.load_refs[(repo, f"refs/load/{tag}")] = last
            # Whatever ref another client has set names an object that is already stored.
            other = f"refs/load/r{self.round}c{(i + 1) % len(self.kinds)}"
            name, found = ws.request("GetRef", repo=repo, name=other)
            assert name == "Ref", found
            if found["hash"] is not None:
                assert ws.request("Contains", repo=repo, hash=found["hash"])[1]["exists"] is True
        ws.close()

    def dropper(self, tag, i):
        """Puts objects and vanishes before the commit: some between frames, some halfway through one."""
        ws = Ws(self.url, TOKEN)
        self.barrier.wait()
        tx = ws.request("BeginTransaction", repo="hub")[1]["tx_id"]
        texts = [f"{tag} never committed {n}" for n in range(3)]
        for text in texts:
            assert ws.request("TxPut", tx_id=tx, hash=text_hash(text), object={"Text": {"content": text}})[0] == "Ok"
        self.dropped.update(("hub", text_hash(t)) for t in texts)
        if i % 2:
            ws.sock.sendall(bytes([0x82, 0x80 | 100]) + os.urandom(4) + b"{\"TxCommit\": ")  # a frame cut short
        abort(ws.sock)

    def garbage(self, tag, i):
        """Speaks nonsense at some stage; the server answers with an error or hangs up, and lives on."""
        host, port = self.url.removeprefix("ws://").split(":")
        stage = self.nonsense[i] % 6
        if stage == 0:  # not HTTP at all
            sock = socket.create_connection((host, int(port)), timeout=LIMIT)
            self.barrier.wait()
            sock.sendall(os.urandom(512) + b"\r\n\r\n")
            assert not first_bytes(sock).startswith(b"HTTP/1.1 101")
            abort(sock)
        elif stage == 1:  # a wrong token
            sock = socket.create_connection((host, int(port)), timeout=LIMIT)
            self.barrier.wait()
            sock.sendall(f"GET / HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                         "Authorization: Bearer wrong\r\n\r\n".encode())
            assert not first_bytes(sock).startswith(b"HTTP/1.1 101")
            sock.close()
        else:  # a proper connection, then a frame that is not a request
            ws = Ws(self.url, TOKEN)
            self.barrier.wait()
            mask = os.urandom(4)
            if stage == 5:  # a header that claims more than anyone could send
                ws.sock.sendall(bytes([0x82, 0x80 | 127]) + struct.pack(">Q", 2**63 - 1) + mask)
            else:
                payload = {2: b"\xff\xfe not json {", 3: b'{"Launch": {"id": 1}}',
                           4: b"[" * 30000 + b"]" * 30000}[stage]
                ws.sock.sendall(masked_frame(payload, mask))
            reply = ws.recv()
            assert reply is None or "Error" in reply or "RefUpdated" in reply, reply
            ws.close()


def masked_frame(payload, mask):
    """One binary frame as a client sends it; payloads under 64 KiB."""
    size = bytes([0x80 | len(payload)]) if len(payload) < 126 else bytes([0x80 | 126]) + struct.pack(">H", len(payload))
    return bytes([0x82]) + size + mask + bytes(b ^ mask[n % 4] for n, b in enumerate(payload))


def first_bytes(sock):
    """What the server answers first; nothing if it hung up, even with a reset."""
    try:
        return sock.recv(4096)
    except ConnectionResetError:
        return b""


def check_state(url, bursts):
    """Every acknowledged object and ref is on the server; nothing of an unfinished transaction is."""
    ws = Ws(url, TOKEN)
    assert ws.request("ListRepositories")[1]["repos"] == ["hub", "other"]
    heads = pairs(ws.request("ListRefs", repo="hub", prefix="refs/heads/")[1]["refs"])
    expected = {"refs/heads/main": heads.get("refs/heads/main")}
    for burst in bursts:
        expected.update({f"refs/heads/{branch}": head for branch, head in burst.heads.items()})
        for (repo, name), value in burst.load_refs.items():
            assert ws.request("GetRef", repo=repo, name=name)[1]["hash"] == value, name
        for repo, value in burst.stored:
            assert ws.request("Contains", repo=repo, hash=value)[1]["exists"] is True, value
        for repo, value in burst.dropped:
            assert ws.request("Contains", repo=repo, hash=value)[1]["exists"] is False, value
    assert heads == expected
    ws.close()


class Reloader:
    """Rewrites the configuration, unchanged, every few tenths of a second: the server reloads under load."""

    def __init__(self, work):
        self.work = work
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.loop)

    def loop(self):
        while not self.done.wait(0.3):
            write_repos(self.work)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()


def write_repos(work):
    write_config(work / "cfg.yaml", TOKEN, {"hub": work / "hub.db", "other": work / "other.db"})


def seed(work):
    korvane("init", "--bare", "hub.db", cwd=work)
    korvane("init", "--bare", "other.db", cwd=work)
    wc = work / "seed"
    wc.mkdir()
    korvane("init", cwd=wc)
    (wc / "a.xml").write_text(SEED)
    korvane("add", "a.xml", cwd=wc)
    korvane("commit", "-m", "seed", cwd=wc)
    korvane("remote", "add", "origin", str(work / "hub.db"), cwd=wc)
    korvane("push", cwd=wc)
    write_repos(work)


def run_load(work, rounds=1, writer_puts=3, report=None):
    """Runs `rounds` bursts of 50 clients; returns the server's resident memory (KiB) after each."""
    seed(work)
    memory = []
    with Server(work / "cfg.yaml", work) as server:
        memory.append(rss_kib(server.proc.pid))
        bursts = []
        for round_no in range(rounds):
            burst = Burst(server, work, round_no, writer_puts)
            with Reloader(work):
                burst.run()
            assert burst.seen == MIX
            assert burst.race[True] == 1, "one of the clients racing for a branch wins it"
            assert server.proc.poll() is None, "the server died"
            bursts.append(burst)
            memory.append(rss_kib(server.proc.pid))
            if report:
                report(round_no, memory[-1])
        check_state(server.url, bursts)
        status, rest = server.stop()
    lines = rest.splitlines()
    assert status == 0 and rest.endswith("\n") and lines[-2:] == ["", "shutting down"], rest
    assert set(lines[:-2]) <= {"config reloaded: 2 repo(s)"}, rest
    for name in ("hub.db", "other.db"):
        with sqlite3.connect(work / name) as conn:
            assert conn.execute("PRAGMA integrity_check").fetchone() == ("ok",)
    return memory
