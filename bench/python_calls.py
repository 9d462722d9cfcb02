#!/usr/bin/python3
"""Call overhead of the Python module against sqlite3 and ElementTree in the same process.

Per call, best of five rounds: `list_branches` on an SQLite repository holding one branch
against reading the same refs with `sqlite3`; `query("//b", mode="count")` on a repository
whose HEAD holds one four-element document against reading that document's text from an
SQLite table and counting with `ElementTree`; the same two calls awaited on the asyncio
`Repo`; and a plain Python method call.

Usage: bench/python_calls.py [CALLS]   (default 2000). KORVANE_BUILD_DIR picks the build
(default: build/).
"""
import asyncio
import os
import pathlib
import sqlite3
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(pathlib.Path(os.environ.get("KORVANE_BUILD_DIR", ROOT / "build")) / "python"))

from korvane._korvane import repo as r  # noqa: E402

DOC = "<a><b>1</b><b>2</b><b>3</b></a>"
ANN = r.Author("Ann", "ann@example.org")


def per_call(calls, fn):
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def per_await(calls, make):
    async def rounds():
        best = float("inf")
        for _ in range(5):
            start = time.perf_counter()
            for _ in range(calls):
                await make()
            best = min(best, (time.perf_counter() - start) / calls)
        return best
    return asyncio.run(rounds())


def main():
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    with tempfile.TemporaryDirectory() as work:
        store = r.SqliteStore.open(os.path.join(work, "repo.db"))
        repo = r.Repo(store)
        document = repo.import_xml(DOC)
        repo.commit("main", repo.build_tree([("d.xml", document)]), ANN, "m")
        aio = r.aio.Repo(store)

        plain = sqlite3.connect(os.path.join(work, "plain.db"))
        plain.execute("CREATE TABLE refs (name TEXT PRIMARY KEY, target BLOB)")
        plain.execute("CREATE TABLE docs (id BLOB PRIMARY KEY, text TEXT)")
        plain.execute("INSERT INTO refs VALUES ('refs/heads/main', zeroblob(32))")
        plain.execute("INSERT INTO docs VALUES (zeroblob(32), ?)", (DOC,))
        plain.commit()

        def sqlite_refs():
            return plain.execute("SELECT name, target FROM refs WHERE name >= 'refs/heads/' "
                                 "AND name < 'refs/heads0'").fetchall()

        def sqlite_count():
            text = plain.execute("SELECT text FROM docs WHERE id = zeroblob(32)").fetchone()[0]
            root = ET.fromstring(text)
            return len(root.findall(".//b")) + (root.tag == "b")

        class Plain:
            def method(self):
                return []

        rows = [
            ("plain Python method call", per_call(calls, Plain().method), None),
            ("sqlite3: the refs", per_call(calls, sqlite_refs), None),
            ("Repo.list_branches", per_call(calls, repo.list_branches), "sqlite3: the refs"),
            ("aio Repo.list_branches, awaited", per_await(calls, aio.list_branches), "sqlite3: the refs"),
            ("sqlite3 + ElementTree: count", per_call(calls, sqlite_count), None),
            ("Repo.query count", per_call(calls, lambda: repo.query("//b", mode="count")),
             "sqlite3 + ElementTree: count"),
            ("aio Repo.query count, awaited", per_await(calls, lambda: aio.query("//b", mode="count")),
             "sqlite3 + ElementTree: count"),
        ]
        times = {name: t for name, t, _ in rows}
        print("| call | per call | ratio to reference |")
        print("|---|---|---|")
        for name, t, ref in rows:
            ratio = f"{t / times[ref]:.1f}× {ref}" if ref else "reference"
            print(f"| {name} | {t * 1e6:.2f} µs | {ratio} |")


if __name__ == "__main__":
    main()
