import subprocess
import sys

import pytest

from conftest import python_env
from korvane import _korvane as k


def run_python(code, *args, cwd=None):
    return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True,
                          env=python_env(), cwd=cwd, timeout=60)


def test_argv_as_text_is_refused(monkeypatch):
    monkeypatch.setattr(sys, "argv", "korvane --help")
    with pytest.raises(TypeError):
        k.cli_main()


def test_argv_with_non_text_item_is_refused(monkeypatch):
    monkeypatch.setattr(sys, "argv", ["korvane", 3])
    with pytest.raises(TypeError):
        k.cli_main()


def test_missing_argv_is_attribute_error(monkeypatch):
    monkeypatch.delattr(sys, "argv")
    with pytest.raises(AttributeError):
        k.cli_main()


def test_success_returns_none_and_python_output_comes_first(tmp_path):
    code = ("import sys; from korvane._korvane import cli_main\n"
            "sys.argv = ('korvane', 'init')\n"
            "print('before', end='')\n"
            "r = cli_main()\n"
            "print('|returned', r)\n")
    done = run_python(code, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("before")
    assert done.stdout.endswith("|returned None\n")
    assert (tmp_path / ".korvane.db").exists()


@pytest.mark.parametrize("args, code, stdout, stderr", [
    (["no-such-command"], 2, "", "no-such-command"),
    (["--help"], 0, "Usage: korvane <COMMAND>", ""),
    (["log", "--help"], 0, "Usage: korvane log", ""),
])
def test_the_argument_parser_ends_the_process_with_its_code(args, code, stdout, stderr):
    program = ("import sys; from korvane._korvane import cli_main\n"
               f"sys.argv = ['korvane', *{args!r}]\n"
               "try:\n    cli_main()\nexcept BaseException as e:\n    print('raised', type(e))\n"
               "print('returned')\n")
    done = run_python(program)
    assert done.returncode == code
    assert stdout in done.stdout and "returned" not in done.stdout and "raised" not in done.stdout
    assert stderr in done.stderr and (stderr or done.stderr == "")


def test_failing_command_exits_1_with_error_chain(tmp_path):
    done = subprocess.run([sys.executable, "-m", "korvane", "log"], capture_output=True, text=True,
                          env=python_env(), cwd=tmp_path, timeout=60)
    assert done.returncode == 1
    assert done.stderr.startswith("error: ")


def test_python_m_korvane_runs_the_command_line():
    done = subprocess.run([sys.executable, "-m", "korvane", "--help"], capture_output=True, text=True,
                          env=python_env(), timeout=60)
    assert done.returncode == 0
    assert "korvane" in done.stdout
