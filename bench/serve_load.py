#!/usr/bin/python3
"""The long run of the load test: bursts of 50 clients against one `korvane serve run` process.

Each burst: command-line clients that clone, branch, commit and push; list-repos; writers that commit
batches of objects and set refs over the protocol; clients that vanish mid-transaction; clients that
send garbage. Checks everything afterwards as the test does, and prints the server's resident memory
after each burst.

Usage: bench/serve_load.py [ROUNDS] [BATCHES]   (default 10 bursts, 20 committed batches per writer)
KORVANE_BUILD_DIR picks the build (default: build/).
"""
import os
import pathlib
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))

from serve_load import run_load  # noqa: E402


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    batches = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    start = time.monotonic()
    with tempfile.TemporaryDirectory() as work:
        def report(round_no, rss):
            print(f"burst {round_no + 1}: {time.monotonic() - start:.1f} s, server resident {rss / 1024:.1f} MiB",
                  flush=True)
        memory = run_load(pathlib.Path(work), rounds=rounds, writer_puts=batches, report=report)
    print(f"{rounds} bursts of 50 clients in {time.monotonic() - start:.1f} s; server resident memory (MiB): "
          f"started {memory[0] / 1024:.1f}, after the first burst {memory[1] / 1024:.1f}, "
          f"after the last {memory[-1] / 1024:.1f}; load average {os.getloadavg()[0]:.0f}")


if __name__ == "__main__":
    main()
