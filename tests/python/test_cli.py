"""The `korvane` executable end to end: streams and exit statuses of one run."""
import os
import pathlib
import re
import subprocess

import pytest

pytestmark = pytest.mark.programs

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
        (["serve", "run", "x.yaml"], 1, "stderr", "error: failed to read config file x.yaml: No such file or directory"),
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


def committed_doc(tmp_path):
    (tmp_path / "a.xml").write_text("<doc/>")
    for args in (["init"], ["add", "a.xml"], ["commit", "-m", "first", "--author", "A", "--email", "a@example.org"]):
        assert korvane(*args, cwd=tmp_path).returncode == 0


@pytest.mark.parametrize(
    "term, then, value",
    [("1", "+1", "60000\n"), ("1", "*1", "1\n"), ("/", "|/", '<doc xmlns=""/>\n')],
)
def test_a_long_operator_chain_gives_its_value(term, then, value, tmp_path):
    committed_doc(tmp_path)
    run = korvane("query", term + then * 59_999, cwd=tmp_path)
    assert (run.returncode, run.stdout, run.stderr) == (0, "--- a.xml ---\n" + value, "")


@pytest.mark.parametrize("open_, close", [("(", ")"), ("[", "]")])
def test_a_query_nested_too_deeply_fails_cleanly_in_both_modes(open_, close, tmp_path):
    committed_doc(tmp_path)
    nested = open_ * 60_000 + "1" + close * 60_000
    for args in (["query", nested], ["query", nested, str(FIXTURE_SPEC)]):
        run = korvane(*args, cwd=tmp_path)
        assert (run.returncode, run.stdout) == (1, "")
        assert run.stderr.startswith("error: ") and "err:XPDY0130: expression or data nested too deeply" in run.stderr


EXAMPLE_SPEC = ROOT / "examples" / "tally" / "spec"


@pytest.mark.parametrize(
    "args, expected",
    [
        (["validate", str(EXAMPLE_SPEC)], "validate: spec (5 files)\n  OK (no structural errors)\n"),
        (
            ["artifact", "--drift", str(EXAMPLE_SPEC)],
            "drift: spec (3 mappings, 0 drifted)\n  map-overview: OK\n  map-reading: OK\n  map-bad-input: OK\n",
        ),
        (["query", "--count", "//rel:relation", str(EXAMPLE_SPEC)], "5\n"),
    ],
)
def test_the_example_specification_is_valid_queryable_and_its_mappings_current(args, expected, tmp_path):
    run = korvane(*args, cwd=tmp_path)
    assert (run.returncode, run.stdout, run.stderr) == (0, expected, "")


@pytest.fixture
def working_copy(tmp_path, monkeypatch):
    """An empty directory to work in, with no author in the environment or in any git configuration."""
    for name in ("KORVANE_AUTHOR_NAME", "KORVANE_AUTHOR_EMAIL"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("GIT_CONFIG_GLOBAL", str(tmp_path / "no-gitconfig"))
    monkeypatch.setenv("GIT_CONFIG_NOSYSTEM", "1")
    root = tmp_path / "wc"
    root.mkdir()
    return root


def run_in(root, *args):
    run = korvane(*args, cwd=root)
    return run.returncode, run.stdout, run.stderr


DATE = r"Date:   [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4} \+0000\n"


def test_repository_scenario_through_the_executable(working_copy, monkeypatch):
    wc = working_copy
    assert run_in(wc, "init") == (0, "Initialized korvane repository in .\n", "")
    assert run_in(wc, "log") == (0, "(no commits yet on branch 'main')\n", "")

    (wc / "a.xml").write_text("<doc><p>one</p></doc>\n")
    (wc / "sub").mkdir()
    (wc / "sub" / "b.xml").write_text('<b xmlns="urn:example:b"/>')
    status, out, err = run_in(wc, "add")  # in the order the directory listing gives
    assert (status, sorted(out.splitlines(keepends=True)), err) == (0, ["staged: a.xml\n", "staged: sub/b.xml\n"], "")
    assert run_in(wc, "status") == (
        0,
        "On branch main\n\nChanges to be committed:\n  add: a.xml\n  add: sub/b.xml\n",
        "",
    )

    # Without any author source the commit fails and leaves the staging area as it was.
    assert run_in(wc, "commit", "-m", "first") == (
        1,
        "",
        "error: no author found: set --author/--email, KORVANE_AUTHOR_NAME/EMAIL env vars, "
        "or git config user.name/user.email\n",
    )
    monkeypatch.setenv("KORVANE_AUTHOR_NAME", "Ann")
    monkeypatch.setenv("KORVANE_AUTHOR_EMAIL", "ann@example.org")
    status, out, err = run_in(wc, "commit", "-m", "first")
    assert (status, err) == (0, "")
    assert re.fullmatch(r"\[main [0-9a-f]{8}\] first\n", out)
    assert run_in(wc, "status") == (0, "On branch main\nnothing to commit, working tree clean\n", "")

    assert run_in(wc, "rm", "a.xml") == (0, "deleted: a.xml\n", "")
    assert not (wc / "a.xml").exists()
    assert run_in(wc, "status") == (0, "On branch main\n\nChanges to be committed:\n  delete: a.xml\n", "")
    status, out, err = run_in(wc, "commit", "-m", "second", "--author", "Bo", "--email", "bo@example.org")
    assert (status, err) == (0, "")
    assert re.fullmatch(r"\[main [0-9a-f]{8}\] second\n", out)

    status, log, err = run_in(wc, "log")
    assert (status, err) == (0, "")
    assert re.fullmatch(
        r"commit [0-9a-f]026\.\.\.\nAuthor: Bo <bo@example\.org>\n" + DATE + r"\n    second\n\n"
        r"commit [0-9a-f]135\.\.\.\nAuthor: Ann <ann@example\.org>\n" + DATE + r"\n    first\n\n",
        log,
    ), log
    assert run_in(wc, "log", "-n", "1") == (0, log[: log.index("commit", 1)], "")
    assert run_in(wc, "status") == (0, "On branch main\nnothing to commit, working tree clean\n", "")
