"""The `korvane` executable end to end: streams and exit statuses of one run."""
import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("KORVANE_BUILD_DIR", ROOT / "build"))
KORVANE = BUILD / "korvane"


def korvane(*args, argv0=None, cwd=None):
    return subprocess.run(
        [argv0 or str(KORVANE), *args],
        executable=str(KORVANE),
        capture_output=True,
        text=True,
        cwd=cwd,
        timeout=60,
    )


@pytest.mark.parametrize(
    "args, status, stream, first_line",
    [
        ([], 2, "stderr", "Korvane spec tooling"),
        (["--help"], 0, "stdout", "Korvane spec tooling"),
        (["help", "remote", "add"], 0, "stdout", "Add a new remote"),
        (["serve"], 2, "stderr", "Manage and run a WebSocket repository server"),
        (["--version"], 2, "stderr", "error: unexpected argument '--version' found"),
        (["log", "-n", "-1"], 2, "stderr", "error: invalid value '-1' for '--n <N>': invalid digit found in string"),
        (["serve", "run", "x.yaml"], 1, "stderr", "error: the command 'serve run' is not available yet"),
    ],
)
def test_streams_and_exit_status(args, status, stream, first_line, tmp_path):
    run = korvane(*args, cwd=tmp_path)
    assert run.returncode == status
    shown, silent = (run.stdout, run.stderr) if stream == "stdout" else (run.stderr, run.stdout)
    assert shown.splitlines()[0] == first_line
    assert silent == ""


def test_help_of_a_repository_command_needs_no_repository(tmp_path):
    run = korvane("commit", "--help", cwd=tmp_path)
    assert run.returncode == 0
    assert "Usage: korvane commit [OPTIONS] --message <MESSAGE>\n" in run.stdout


def test_usage_line_names_the_program_as_invoked():
    run = korvane("stat", argv0="/somewhere/else/kv")
    assert run.returncode == 2
    assert "\nUsage: kv <COMMAND>\n" in run.stderr


FIXTURE_SPEC = ROOT / "tests" / "fixtures" / "spec" / "project" / "spec"


@pytest.mark.parametrize(
    "args, status, first_line",
    [
        (["validate", str(FIXTURE_SPEC)], 0, "validate: spec (3 files)"),
        (["validate", "missing"], 1, "validate: missing (0 files)"),
        (["artifact", str(FIXTURE_SPEC)], 0, "artifact: spec (3 mappings)"),
    ],
)
def test_spec_commands_report_on_stdout(args, status, first_line, tmp_path):
    run = korvane(*args, cwd=tmp_path)
    assert run.returncode == status
    assert run.stdout.splitlines()[0] == first_line
    assert run.stderr == ""


def test_query_through_the_executable(tmp_path):
    (tmp_path / "a.xml").write_text("<doc><item>one</item><item>two</item></doc>")
    for args in (["init"], ["add", "a.xml"], ["commit", "-m", "first", "--author", "A", "--email", "a@example.org"]):
        assert korvane(*args, cwd=tmp_path).returncode == 0
    run = korvane("query", "--count", "--json", "//item", cwd=tmp_path)
    assert (run.returncode, run.stdout, run.stderr) == (0, '[\n  {\n    "count": 2,\n    "file": "a.xml"\n  }\n]\n', "")
    spec = korvane("query", "--count", "//pr:p", str(FIXTURE_SPEC), cwd=tmp_path)
    assert (spec.returncode, spec.stdout, spec.stderr) == (0, "2\n", "")
    broken = korvane("query", "//item[", cwd=tmp_path)
    assert broken.returncode == 1 and broken.stdout == ""
    assert broken.stderr.startswith("error: XML error: XPath query error: XPath compile error: ")
