"""Imports korvane from the build: $KORVANE_BUILD_DIR/python (build/python by default)."""

import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("KORVANE_BUILD_DIR", ROOT / "build"))
PACKAGE_ROOT = BUILD / "python"

sys.path.insert(0, str(PACKAGE_ROOT))

# Under the sanitizer build this interpreter starts with the sanitizer runtime
# preloaded, for the instrumented module. The programs the tests start (the
# korvane executable, instrumented itself; the browser; the JVM) must not inherit
# it; a child Python that imports the module gets it back through python_env().
_PRELOAD = os.environ.pop("LD_PRELOAD", None)


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "programs: drives only programs (korvane, a browser, the JVM), never loads the module here")


def python_env():
    """The environment for a child Python that imports the same module."""
    env = dict(os.environ)
    env["PYTHONPATH"] = str(PACKAGE_ROOT)
    if _PRELOAD:
        env["LD_PRELOAD"] = _PRELOAD
    return env
