"""Repository calls that Python makes while the interpreter shuts down, after
the module's exit hook: on the thread that finalises the interpreter each runs
to its end, its write reaches the file, and the program exits with its own
status."""

import subprocess
import sys

import pytest

from conftest import python_env

from korvane._korvane.repo import Repo, SqliteStore

# `record(name)` lists the branches, then commits a document to branch `name`.
# It keeps what it needs in a closure: by the time module objects go, the
# program's globals may already be None.
RECORDER = """
from korvane._korvane.repo import Author, Repo, SqliteStore
def recorder(repo, ann):
    def record(name):
        repo.list_branches()
        tree = repo.build_tree([("log.xml", repo.import_xml("<log>" + name + "</log>"))])
        repo.commit(name, tree, ann, "at shutdown")
    return record
record = recorder(Repo(SqliteStore.open(sys.argv[1])), Author("Ann", "ann@example.org"))
"""

# Each program: what runs before the module is imported, then what sets up
# the call made at shutdown.
AT_SHUTDOWN = {
    "del": ("", """
class Closer:
    def __init__(self, record):
        self.record = record
    def __del__(self):
        self.record("del")
closer = Closer(record)
"""),
    # Registered first, so it runs after the module's hook.
    "atexit": ("import atexit\natexit.register(lambda: record('atexit'))\n", ""),
    # logging's own shutdown, registered at its import, runs after the hook.
    "logging": ("import logging\n", """
class RepoHandler(logging.Handler):
    def __init__(self, record):
        super().__init__()
        self.record = record
    def emit(self, entry):
        pass
    def close(self):
        self.record("logging")
        super().close()
logging.getLogger().addHandler(RepoHandler(record))
"""),
    "generator": ("", """
def writer(record):
    try:
        yield
    finally:
        record("generator")
pending = writer(record)
next(pending)
"""),
}


@pytest.mark.parametrize("name", AT_SHUTDOWN)
def test_a_call_at_shutdown_runs_to_its_end(name, tmp_path):
    before, setup = AT_SHUTDOWN[name]
    program = "import sys\n" + before + RECORDER + setup + "sys.exit(3)\n"
    path = str(tmp_path / "repo.db")
    done = subprocess.run([sys.executable, "-c", program, path], capture_output=True, text=True,
                          env=python_env(), timeout=60)
    assert (done.returncode, done.stderr) == (3, "")
    assert [branch for branch, _ in Repo(SqliteStore.open(path)).list_branches()] == [name]


# An asyncio query that would run for many seconds is under way on a daemon
# thread's loop when the program ends. The exit stops the evaluation itself;
# the loop sees the stop error, and a handler that runs after the module's hook
# prints what the query ended with.
STOPPED_QUERY = """
import atexit, sys, threading, time
ended = threading.Event()
outcome = []
atexit.register(lambda: (ended.wait(120), print(outcome)))
import asyncio
from korvane._korvane.repo import Author, MemoryStore, Repo, SqliteStore, aio
store = SqliteStore.open(sys.argv[1])
blocking = Repo(store)
tree = blocking.build_tree([("a.xml", blocking.import_xml("<a/>"))])
blocking.commit("main", tree, Author("Ann", "ann@example.org"), "m")

def watch():
    async def main():
        try:
            await aio.Repo(store).query("count(for $i in 1 to 20000, $j in 1 to 20000 return ())", mode="count")
            outcome.append("finished")
        except Exception as e:
            outcome.append(str(e))
        ended.set()
    asyncio.run(main())

threading.Thread(target=watch, daemon=True).start()
time.sleep(0.5)
sys.exit(3)
"""


def test_exit_stops_a_long_evaluation_with_the_stop_error(tmp_path):
    done = subprocess.run([sys.executable, "-c", STOPPED_QUERY, str(tmp_path / "repo.db")], capture_output=True,
                          text=True, env=python_env(), timeout=120)
    assert (done.returncode, done.stdout, done.stderr) == (
        3, "['storage error: stopped: the process is exiting']\n", "")
