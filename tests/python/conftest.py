"""Imports korvane from the build: $KORVANE_BUILD_DIR/python (build/python by default)."""

import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("KORVANE_BUILD_DIR", ROOT / "build"))
PACKAGE_ROOT = BUILD / "python"

sys.path.insert(0, str(PACKAGE_ROOT))


def python_env():
    """The environment for a child Python that imports the same module."""
    env = dict(os.environ)
    env["PYTHONPATH"] = str(PACKAGE_ROOT)
    return env
