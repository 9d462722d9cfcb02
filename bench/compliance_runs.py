#!/usr/bin/python3
"""Whole compliance runs of two builds, one after the other in pairs.

Each run is `run_store_compliance` over `ComplianceMemoryStore` (a store made in C++)
or over the dict-backed Python store of the tests, in a fresh interpreter that loads
the module of one build, with a fixed seed. The first build is the reference: the
script prints each run's wall and CPU time and, per store, the ratios of the second
build's sums and of its medians to the first's. The builds alternate, the one that
goes first changing from pair to pair, so both see the same load; the load average is
printed before and after.

Usage: bench/compliance_runs.py REFERENCE_BUILD BUILD [PAIRS]   (default 3 pairs)
A build is a directory holding python/korvane (a build tree, or a copy of its python/).
"""
import json
import os
import pathlib
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
SEED = 20240607
STORES = ["ComplianceMemoryStore", "DictStore"]

CHILD = """
import json, resource, sys, time
sys.path.insert(0, {tests!r})
from korvane._korvane.repo import ComplianceMemoryStore, run_store_compliance
from dict_store import DictStore
factory = {store}
wall, cpu = time.perf_counter(), resource.getrusage(resource.RUSAGE_SELF)
results = run_store_compliance(factory, seed={seed})
after = resource.getrusage(resource.RUSAGE_SELF)
print(json.dumps({{
    "wall": time.perf_counter() - wall,
    "cpu": after.ru_utime + after.ru_stime - cpu.ru_utime - cpu.ru_stime,
    "system": after.ru_stime - cpu.ru_stime,
    "results": len(results),
    "failed": [r.name for r in results if not r.passed],
}}))
"""


def run(build, store):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(build) / "python"))
    code = CHILD.format(tests=str(ROOT / "tests" / "python"), store=store, seed=SEED)
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"a run of {build} over {store} failed:\n{out.stderr}")
    return json.loads(out.stdout)


def load():
    return " ".join(f"{figure:.1f}" for figure in os.getloadavg())


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    builds = sys.argv[1:3]
    pairs = int(sys.argv[3]) if len(sys.argv) == 4 else 3
    runs = {(b, s): [] for b in builds for s in STORES}
    print(f"load {load()}", flush=True)
    for pair in range(pairs):
        for store in STORES:
            for build in builds if pair % 2 == 0 else builds[::-1]:
                figures = run(build, store)
                runs[(build, store)].append(figures)
                print(f"pair {pair + 1} {store:22} {build}: {figures['wall']:6.1f} s wall, "
                      f"{figures['cpu']:6.1f} s CPU ({figures['system']:.1f} s system), "
                      f"{figures['results']} results, failed {figures['failed']}", flush=True)
    print(f"load {load()}")
    for store in STORES:
        reference, second = runs[(builds[0], store)], runs[(builds[1], store)]
        print(f"{store} (second build / reference): sums {ratios(reference, second, sum)}; "
              f"medians {ratios(reference, second, statistics.median)}")


def ratios(reference, second, pick):
    return ", ".join(f"{key} {pick(r[key] for r in second) / pick(r[key] for r in reference):.2f}"
                     for key in ("wall", "cpu"))


if __name__ == "__main__":
    main()
