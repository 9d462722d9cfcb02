#!/usr/bin/python3
"""How often a program that ends with the module's work still under way dies by a signal.

Each run is a fresh interpreter that leaves asyncio operations running when it returns (never
awaited, or abandoned by a timeout), some beside daemon threads inside blocking calls, so that
operations end, settle their futures and start their workers while the interpreter runs the
module's exit hook and finalises. A clean run exits with status 0 and writes nothing to
stderr; the figure to watch is the number of runs ended by a signal, which should be zero.

Usage: bench/exit_signals.py [RUNS [PARALLEL]]   (default 200 runs of each program, 4 at a
time). KORVANE_BUILD_DIR picks the build (default: build/). Exits 1 when any run was not clean.
"""
import collections
import concurrent.futures
import os
import pathlib
import signal
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
PACKAGE_ROOT = pathlib.Path(os.environ.get("KORVANE_BUILD_DIR", ROOT / "build")) / "python"

PROGRAMS = {
    "unawaited asyncio operations": """
import asyncio
from korvane._korvane.repo import MemoryStore, aio
repo = aio.Repo(MemoryStore())
async def main():
    for i in range(3000):
        repo.import_xml("<a><b>%d</b></a>" % i)
asyncio.run(main())
""",
    "asyncio wait_for timed out on a long import": """
import asyncio
from korvane._korvane.repo import MemoryStore, aio
DOC = "<r>" + "".join("<e a='%d'><f>t%d</f></e>" % (i, i) for i in range(20000)) + "</r>"
async def main():
    repo = aio.Repo(MemoryStore())
    for i in range(20):
        repo.import_xml("<a><b>%d</b></a>" % i)
    try:
        await asyncio.wait_for(repo.import_xml(DOC), 0.05)
    except asyncio.TimeoutError:
        pass
asyncio.run(main())
""",
    "asyncio operations beside daemon threads in blocking calls": """
import asyncio, threading
from korvane._korvane.repo import MemoryStore, Repo, aio
blocking = Repo(MemoryStore())
def work():
    while True:
        blocking.import_xml("<a><b>x</b></a>")
for _ in range(3):
    threading.Thread(target=work, daemon=True).start()
repo = aio.Repo(MemoryStore())
async def main():
    for i in range(400):
        repo.import_xml("<a><b>%d</b></a>" % i)
        repo.list_branches()
    await asyncio.sleep(0.01)
asyncio.run(main())
""",
}


def run_once(program):
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT))
    try:
        done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, env=env, timeout=120)
    except subprocess.TimeoutExpired:
        return "hung", ""
    if done.returncode < 0:
        return signal.Signals(-done.returncode).name, done.stderr
    if done.returncode != 0 or done.stderr:
        return f"status {done.returncode}", done.stderr
    return "clean", ""


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    parallel = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    all_clean = True
    with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
        for name, program in PROGRAMS.items():
            outcomes = collections.Counter()
            example = {}
            for outcome, stderr in pool.map(run_once, [program] * runs):
                outcomes[outcome] += 1
                example.setdefault(outcome, stderr)
            print(f"{name}: {runs} runs, " + ", ".join(f"{o} {n}" for o, n in outcomes.most_common()))
            for outcome, stderr in example.items():
                if stderr.strip():
                    print(f"  {outcome}: {stderr.strip().splitlines()[-1]}")
            all_clean = all_clean and outcomes["clean"] == runs
    return 0 if all_clean else 1


if __name__ == "__main__":
    sys.exit(main())
