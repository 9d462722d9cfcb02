import asyncio
import multiprocessing
import os
import sqlite3
import subprocess
import sys
import threading

import pytest

from conftest import python_env

from korvane._korvane import RepoError, repo as r
from korvane._korvane.xml import ContentHash

ANN = r.Author("Ann", "ann@example.org")


def test_blocking_calls_from_threads_release_the_interpreter_lock(tmp_path):
    store = r.SqliteStore.open(str(tmp_path / "repo.db"))
    stop = threading.Event()
    ticks = []

    def busy():
        count = 0
        while not stop.is_set():
            count += 1
        ticks.append(count)

    results = {}
    errors = []

    def worker(n):
        try:
            repo = r.Repo(store) if n % 2 else r.Repo(r.MemoryStore())
            hashes = [repo.import_xml(f"<doc n='{n}'><i>{i}</i></doc>") for i in range(40)]
            tree = repo.build_tree([(f"d{i}.xml", h) for i, h in enumerate(hashes)])
            commit = repo.commit(f"b{n}", tree, ANN, f"from {n}")
            results[n] = (hashes, tree, commit, repo.log(commit))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    spinner = threading.Thread(target=busy)
    spinner.start()
    workers = [threading.Thread(target=worker, args=(n,)) for n in range(6)]
    for t in workers:
        t.start()
    for t in workers:
        t.join(timeout=60)
    stop.set()
    spinner.join()
    assert not errors
    assert sorted(results) == list(range(6))
    assert ticks[0] > 0
    check = r.Repo(r.MemoryStore())
    for n, (hashes, _, commit, log) in results.items():
        assert hashes[3] == check.import_xml(f"<doc n='{n}'><i>3</i></doc>")
        assert [c.message for c in log] == [f"from {n}"]
    on_disk = dict(r.Repo(store).list_branches())
    assert set(on_disk) == {"b1", "b3", "b5"}


def test_many_concurrent_awaits_on_one_loop():
    texts = [f"<item id='{i}'><v>{i * i}</v></item>" for i in range(400)]
    blocking = r.Repo(r.MemoryStore())
    expected = [blocking.import_xml(t) for t in texts]

    async def main():
        repo = r.aio.Repo(r.MemoryStore())
        hashes = await asyncio.gather(*[repo.import_xml(t) for t in texts])
        tree = await repo.build_tree([(f"{i}.xml", h) for i, h in enumerate(hashes)])
        commits = await asyncio.gather(*[repo.commit(f"b{i}", tree, ANN, "m") for i in range(50)])
        exports = await asyncio.gather(*[repo.export_xml(h) for h in hashes[:50]])
        branches = await repo.list_branches()
        count = await repo.query("count(//v)", mode="count")
        return hashes, commits, exports, branches, count

    hashes, commits, exports, branches, count = asyncio.run(main())
    assert hashes == expected
    assert len(set(commits)) >= 1 and len(branches) == 50
    assert all("<v>" in e for e in exports)
    assert count.count == 400


def test_asyncio_errors_surface_at_the_await():
    missing = ContentHash.from_canonical(b"missing")

    async def main():
        repo = r.aio.Repo(r.MemoryStore())
        future = repo.diff_trees(missing, missing)  # no exception yet
        with pytest.raises(RepoError) as info:
            await future
        assert str(info.value) == "object not found: " + missing.prefixed
        with pytest.raises(RepoError, match="^ref error: HEAD not set$"):
            await repo.query("//a")
        assert await repo.log(missing, 0) == []
        assert await repo.import_xml("<a/>") == r.Repo(r.MemoryStore()).import_xml("<a/>")

    asyncio.run(main())


def test_asyncio_call_without_a_running_loop_starts_nothing():
    repo = r.aio.Repo(r.MemoryStore())
    h = ContentHash.from_canonical(b"x")
    with pytest.raises(RuntimeError):
        repo.create_branch("x", h)

    async def branches():
        return await repo.list_branches()
    assert asyncio.run(branches()) == []


def test_asyncio_operation_runs_without_await_and_cancel_is_harmless():
    h = ContentHash.from_canonical(b"x")

    async def main():
        repo = r.aio.Repo(r.MemoryStore())
        repo.create_branch("unawaited", h)
        pending = repo.create_branch("cancelled", h)
        pending.cancel()
        with pytest.raises(asyncio.CancelledError):
            await pending
        for _ in range(200):
            names = {b for b, _ in await repo.list_branches()}
            if names == {"unawaited", "cancelled"}:
                break
            await asyncio.sleep(0.01)
        assert names == {"unawaited", "cancelled"}
        assert await repo.create_tag("t", h, ANN, "m") is None
        assert len(await repo.list_tags()) == 1

    asyncio.run(main())


def test_asyncio_wrong_arguments_raise_at_the_call():
    async def main():
        repo = r.aio.Repo(r.MemoryStore())
        with pytest.raises(TypeError):
            repo.log("x")
        with pytest.raises(ValueError):
            repo.query("//a", mode="json")
        with pytest.raises(OverflowError):
            repo.log(ContentHash.from_canonical(b""), -1)
    asyncio.run(main())


# Programs that end while the module's work is still under way: operations
# started and never awaited, daemon threads inside blocking calls or a
# compliance run. The interpreter must exit cleanly, not abort.
EXIT_WHILE_BUSY = {
    "unawaited asyncio operations": """
import asyncio
from korvane._korvane.repo import MemoryStore
from korvane._korvane.repo.aio import Repo
repo = Repo(MemoryStore())
async def main():
    for i in range(3000):
        repo.import_xml("<a><b>%d</b></a>" % i)
asyncio.run(main())
""",
    "daemon threads in blocking calls": """
import threading, time
from korvane._korvane.repo import MemoryStore, Repo
repo = Repo(MemoryStore())
def work():
    while True:
        repo.import_xml("<a><b>x</b></a>")
for _ in range(4):
    threading.Thread(target=work, daemon=True).start()
time.sleep(0.2)
""",
    "daemon thread in a compliance run": """
import threading, time
from dict_store import DictStore
from korvane._korvane.repo import run_store_compliance
threading.Thread(target=run_store_compliance, args=(DictStore,), daemon=True).start()
time.sleep(0.3)
""",
}


@pytest.mark.parametrize("program", EXIT_WHILE_BUSY.values(), ids=EXIT_WHILE_BUSY.keys())
def test_interpreter_exits_cleanly_while_work_is_under_way(program):
    env = python_env()
    env["PYTHONPATH"] += ":" + str(__import__("pathlib").Path(__file__).parent)
    for _ in range(2):
        done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, env=env, timeout=60)
        assert (done.returncode, done.stderr) == (0, "")


# Operations of several seconds still running when the program ends (a daemon
# thread inside a blocking import, an asyncio import whose wait timed out):
# they stop at their next object and the process ends with its own status.
LONG_IMPORT = """
import sys
from korvane._korvane.repo import MemoryStore, Repo, aio
DOC = "<r>" + "".join("<e a='%d'><f>t%d</f></e>" % (i, i) for i in range(100000)) + "</r>"
"""
EXIT_DURING_LONG_OPERATION = {
    "daemon thread in a long import": LONG_IMPORT + """
import threading, time
threading.Thread(target=Repo(MemoryStore()).import_xml, args=(DOC,), daemon=True).start()
time.sleep(0.5)
sys.exit(3)
""",
    "asyncio wait_for timed out on a long import": LONG_IMPORT + """
import asyncio
async def main():
    try:
        await asyncio.wait_for(aio.Repo(MemoryStore()).import_xml(DOC), 0.5)
    except asyncio.TimeoutError:
        sys.exit(3)
asyncio.run(main())
""",
}


@pytest.mark.parametrize("program", EXIT_DURING_LONG_OPERATION.values(), ids=EXIT_DURING_LONG_OPERATION.keys())
def test_exit_stops_a_long_operation_and_keeps_the_exit_status(program):
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, env=python_env(),
                          timeout=120)
    assert (done.returncode, done.stderr) == (3, "")


# Calls that wait on a locked SQLite file, more of them than the machine has
# cores: each waits on its own thread, so an unrelated call returns at once
# (had it waited behind them, they would have timed out before the lock goes).
WAITING = max(8, (os.cpu_count() or 1) + 1)


def lock_file(path):
    holder = sqlite3.connect(str(path), isolation_level=None)
    holder.execute("BEGIN EXCLUSIVE")
    return holder


def test_blocking_calls_waiting_on_a_lock_hold_up_no_other_call(tmp_path):
    store = r.SqliteStore.open(str(tmp_path / "locked.db"))
    repos = [r.Repo(store) for _ in range(WAITING)]
    holder = lock_file(tmp_path / "locked.db")
    outcomes = []

    def write(n):
        try:
            outcomes.append(repos[n].import_xml(f"<w n='{n}'/>"))
        except RepoError as e:
            outcomes.append(e)

    waiting = [threading.Thread(target=write, args=(n,)) for n in range(WAITING)]
    for t in waiting:
        t.start()
    unrelated = r.Repo(r.MemoryStore())
    assert unrelated.list_branches() == []
    assert unrelated.import_xml("<u/>") == r.Repo(r.MemoryStore()).import_xml("<u/>")
    holder.execute("COMMIT")
    for t in waiting:
        t.join(timeout=60)
    assert len(outcomes) == WAITING and all(isinstance(o, ContentHash) for o in outcomes), outcomes


def test_asyncio_calls_waiting_on_a_lock_hold_up_no_other_call(tmp_path):
    store = r.SqliteStore.open(str(tmp_path / "locked.db"))
    repos = [r.aio.Repo(store) for _ in range(WAITING)]
    holder = lock_file(tmp_path / "locked.db")

    async def main():
        writes = [repo.import_xml(f"<w n='{n}'/>") for n, repo in enumerate(repos)]
        unrelated = r.aio.Repo(r.MemoryStore())
        assert await unrelated.list_branches() == []
        assert await unrelated.import_xml("<u/>") == r.Repo(r.MemoryStore()).import_xml("<u/>")
        holder.execute("COMMIT")
        return await asyncio.gather(*writes, return_exceptions=True)

    outcomes = asyncio.run(main())
    assert all(isinstance(o, ContentHash) for o in outcomes), outcomes


def blocking_job(n):
    repo = r.Repo(r.MemoryStore())
    return repo.export_xml(repo.import_xml(f"<job n='{n}'/>"))


def asyncio_job(n):
    async def main():
        repo = r.aio.Repo(r.MemoryStore())
        return await repo.export_xml(await repo.import_xml(f"<job n='{n}'/>"))
    return asyncio.run(main())


def test_a_forked_child_gets_a_runtime_of_its_own():
    # The parent has used both classes, so their threads and locks exist when
    # the pool forks its children (the default start method on Linux).
    expected = [blocking_job(n) for n in range(4)]
    assert [asyncio_job(n) for n in range(4)] == expected
    assert multiprocessing.get_start_method() == "fork"
    with multiprocessing.Pool(2) as pool:
        for job in (blocking_job, asyncio_job):
            assert pool.map_async(job, range(4)).get(timeout=60) == expected


# Forks while twelve threads keep parsing and committing (blocking calls on
# memory and SQLite stores, asyncio calls on worker threads): had a thread
# held a lock of libxml2 or SQLite at the fork, the child would wait on it
# for ever at its own first parse or commit.
FORK_WHILE_BUSY = """
import asyncio, multiprocessing, sys, threading
from korvane._korvane.repo import Author, MemoryStore, Repo, SqliteStore, aio
ANN = Author("Ann", "ann@example.org")
DIR = sys.argv[1]
stop = threading.Event()

def blocking(n):
    repo = Repo(SqliteStore.open(f"{DIR}/busy{n}.db") if n % 2 else MemoryStore())
    while not stop.is_set():
        h = repo.import_xml(f"<doc n='{n}'><i>x</i></doc>")
        repo.commit("main", repo.build_tree([("d.xml", h)]), ANN, "busy")

def asynchronous(n):
    async def main():
        repo = aio.Repo(MemoryStore())
        while not stop.is_set():
            h = await repo.import_xml(f"<doc n='{n}'><i>x</i></doc>")
            await repo.commit("main", await repo.build_tree([("d.xml", h)]), ANN, "busy")
    asyncio.run(main())

def child(k):
    repo = Repo(SqliteStore.open(f"{DIR}/child{k}.db"))
    h = repo.import_xml(f"<child k='{k}'/>")
    repo.commit("main", repo.build_tree([("c.xml", h)]), ANN, "child")

threads = [threading.Thread(target=asynchronous if n % 3 == 0 else blocking, args=(n,)) for n in range(12)]
for t in threads:
    t.start()
outcomes = []
for k in range(40):
    p = multiprocessing.get_context("fork").Process(target=child, args=(k,))
    p.start()
    p.join(60)
    outcomes.append(p.exitcode)
    if p.exitcode is None:
        p.kill()
        break
stop.set()
for t in threads:
    t.join()
print(outcomes)
"""


def test_a_fork_while_threads_parse_and_commit_never_hangs_the_child(tmp_path):
    done = subprocess.run([sys.executable, "-c", FORK_WHILE_BUSY, str(tmp_path)], capture_output=True, text=True,
                          env=python_env(), timeout=600)
    assert (done.stdout.strip(), done.stderr) == (str([0] * 40), "")
    for k in range(40):
        assert [b for b, _ in r.Repo(r.SqliteStore.open(str(tmp_path / f"child{k}.db"))).list_branches()] == ["main"]
