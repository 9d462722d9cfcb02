"""Repository commands through the executable where the process itself matters:
its standard output, and several commands running at the same time."""
import os
import pathlib
import subprocess

import pytest

pytestmark = pytest.mark.programs

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("KORVANE_BUILD_DIR", ROOT / "build"))
KORVANE = str(BUILD / "korvane")


@pytest.fixture
def repo(tmp_path, monkeypatch):
    """An initialised working copy holding one committed file, with an author in the environment."""
    monkeypatch.setenv("KORVANE_AUTHOR_NAME", "Ann")
    monkeypatch.setenv("KORVANE_AUTHOR_EMAIL", "ann@example.org")
    (tmp_path / "a.xml").write_text("<a/>")
    for args in (["init"], ["add", "a.xml"], ["commit", "-m", "first"]):
        subprocess.run([KORVANE, *args], cwd=tmp_path, check=True, capture_output=True)
    return tmp_path


@pytest.mark.parametrize("args", [["log"], ["status"], ["add", "a.xml"], ["--help"], ["init", "sub"]])
def test_output_that_cannot_be_written_fails_the_command(repo, args):
    with open("/dev/full", "w") as full:
        run = subprocess.run([KORVANE, *args], cwd=repo, stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
    assert (run.returncode, run.stderr) == (1, "error: failed to write to standard output\n")


def test_of_several_inits_of_one_directory_exactly_one_succeeds(tmp_path):
    runs = [subprocess.Popen([KORVANE, "init"], cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True) for _ in range(6)]
    outcomes = sorted((run.wait(timeout=60), *run.communicate()) for run in runs)
    assert outcomes[0] == (0, "Initialized korvane repository in .\n", "")
    assert outcomes[1:] == [(1, "", "error: repository already exists at ./.korvane.db\n")] * 5
    assert os.stat(tmp_path / ".korvane.db").st_mode & 0o777 == 0o600


def test_adds_and_a_status_at_the_same_time_all_succeed(repo):
    names = [f"f{n}.xml" for n in range(6)]
    for n, name in enumerate(names):
        (repo / name).write_text(f"<f n='{n}'>" + "<i/>" * 200 + "</f>")
    commands = [["add", name] for name in names] + [["status"]]
    runs = [subprocess.Popen([KORVANE, *args], cwd=repo, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            for args in commands]
    results = [(run.wait(timeout=60), *run.communicate()) for run in runs]
    assert [(code, err) for code, _, err in results] == [(0, "")] * len(commands)
    status = subprocess.run([KORVANE, "status"], cwd=repo, check=True, capture_output=True, text=True).stdout
    assert status.startswith("On branch main\n\nChanges to be committed:\n" + "".join(f"  add: {n}\n" for n in names))


BOOKKEEPING = ("working_copy", "staging", "cli_meta")


def korvane(repo, *args):
    return subprocess.run([KORVANE, *args], cwd=repo, capture_output=True, text=True, timeout=60)


def test_a_commit_stopped_after_moving_the_branch_is_finished_by_the_next_command(repo):
    """The state a crash leaves between the branch move and the bookkeeping: the
    branch names the new commit while the working-copy tables are as before it."""
    import sqlite3
    (repo / "a.xml").write_text("<a n='2'/>")
    (repo / "b.xml").write_text("<b/>")
    assert korvane(repo, "add", "a.xml", "b.xml").returncode == 0
    with sqlite3.connect(repo / ".korvane.db") as db:
        before = {table: db.execute(f"SELECT * FROM {table}").fetchall() for table in BOOKKEEPING}
    assert korvane(repo, "commit", "-m", "second").returncode == 0
    with sqlite3.connect(repo / ".korvane.db") as db:
        for table, rows in before.items():
            db.execute(f"DELETE FROM {table}")
            db.executemany(f"INSERT INTO {table} VALUES ({','.join('?' * len(rows[0]))})", rows)
    (repo / "c.xml").write_text("<c/>")
    assert korvane(repo, "add", "c.xml").returncode == 0
    third = korvane(repo, "commit", "-m", "third")
    assert (third.returncode, third.stderr) == (0, "")
    assert korvane(repo, "status").stdout == "On branch main\nnothing to commit, working tree clean\n"
    assert korvane(repo, "checkout", "-b", "side").returncode == 0
    log = korvane(repo, "log").stdout
    assert [m in log for m in ("first", "second", "third")] == [True] * 3
    for name, text in (("a.xml", 'n="2"'), ("b.xml", "<b"), ("c.xml", "<c")):
        assert text in (repo / name).read_text()


IN_USE = "error: cannot {}: the working copy is in use by another korvane command; try again when it has finished\n"


def ok(repo, *args):
    run = korvane(repo, *args)
    assert (run.returncode, run.stderr) == (0, ""), args
    return run.stdout


def two_branch_repo(root):
    """main: a.xml; side: a.xml changed, b.xml added."""
    root.mkdir()
    (root / "a.xml").write_text("<a/>")
    ok(root, "init")
    ok(root, "add", "a.xml")
    ok(root, "commit", "-m", "first")
    ok(root, "checkout", "-b", "side")
    (root / "a.xml").write_text("<a n='side'/>")
    (root / "b.xml").write_text("<b/>")
    ok(root, "add", "a.xml", "b.xml")
    ok(root, "commit", "-m", "side")
    ok(root, "checkout", "main")
    return root


def snapshot(root):
    """Every file of the working copy and every row of the repository database."""
    import sqlite3
    files = {str(p.relative_to(root)): p.read_bytes() for p in root.rglob("*")
             if p.is_file() and not p.name.startswith(".korvane.")}
    with sqlite3.connect(root / ".korvane.db") as db:
        rows = list(db.iterdump())
    return files, rows


@pytest.fixture
def writers(tmp_path, monkeypatch):
    """For each command that writes the working copy, a repository where it would succeed."""
    monkeypatch.setenv("KORVANE_AUTHOR_NAME", "Ann")
    monkeypatch.setenv("KORVANE_AUTHOR_EMAIL", "ann@example.org")
    checkout = two_branch_repo(tmp_path / "checkout")
    revert = two_branch_repo(tmp_path / "revert")
    (revert / "a.xml").write_text("<a edited='1'/>")
    rm = two_branch_repo(tmp_path / "rm")
    commit = two_branch_repo(tmp_path / "commit")
    (commit / "c.xml").write_text("<c/>")
    ok(commit, "add", "c.xml")
    add = two_branch_repo(tmp_path / "add")
    (add / "a.xml").write_text("<a edited='1'/>")
    source = two_branch_repo(tmp_path / "source")
    ok(tmp_path, "clone", str(source), "pull")
    (source / "c.xml").write_text("<c/>")
    ok(source, "add", "c.xml")
    ok(source, "commit", "-m", "more")
    return [(checkout, ["checkout", "side"]), (revert, ["revert", "a.xml"]), (rm, ["rm", "a.xml"]),
            (commit, ["commit", "-m", "second"]), (add, ["add", "a.xml"]), (tmp_path / "pull", ["pull"])]


def test_commands_that_write_the_working_copy_wait_for_its_lock_then_fail_changing_nothing(writers):
    import fcntl
    before = [snapshot(root) for root, _ in writers]
    locks = []
    for root, _ in writers:
        lock = open(root / ".korvane.lock", "a")
        fcntl.flock(lock, fcntl.LOCK_EX)
        locks.append(lock)
    runs = [subprocess.Popen([KORVANE, *args], cwd=root, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            for root, args in writers]
    results = [(run.wait(timeout=60), *run.communicate()) for run in runs]
    assert results == [(1, "", IN_USE.format(args[0])) for _, args in writers]
    assert [snapshot(root) for root, _ in writers] == before
    for lock in locks:
        lock.close()
    for root, args in writers:
        ok(root, *args)
    assert (writers[0][0] / "b.xml").exists() and not (writers[2][0] / "a.xml").exists()


def test_checkouts_at_the_same_time_never_leave_a_mixed_working_copy(tmp_path, monkeypatch):
    monkeypatch.setenv("KORVANE_AUTHOR_NAME", "Ann")
    monkeypatch.setenv("KORVANE_AUTHOR_EMAIL", "ann@example.org")
    repo = tmp_path / "r"
    repo.mkdir()
    ok(repo, "init")
    names = [f"f{n:02}.xml" for n in range(40)]
    texts = {}

    def commit_all(branch):
        for name in names:
            (repo / name).write_text(f"<f b='{branch}'>{name}</f>")
        ok(repo, "add", *names)
        ok(repo, "commit", "-m", branch)

    commit_all("one")
    ok(repo, "checkout", "-b", "one")
    ok(repo, "checkout", "-b", "two")
    commit_all("two")
    for branch in ("one", "two"):  # the texts as a checkout writes them
        ok(repo, "checkout", branch)
        texts[branch] = {name: (repo / name).read_bytes() for name in names}
    switched = {"one": "Switched to branch 'one'\n", "two": "Switched to branch 'two'\n"}
    for _ in range(2):
        runs = [subprocess.Popen([KORVANE, "checkout", branch], cwd=repo, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True) for branch in ("one", "two")]
        for run, branch in zip(runs, ("one", "two")):
            code = run.wait(timeout=120)
            out, err = run.communicate()
            assert (code, out, err) in ((0, switched[branch], ""), (0, f"Already on '{branch}'\n", ""),
                                        (1, "", IN_USE.format("checkout")))
        current = ok(repo, "status").splitlines()
        assert current[1:] == ["nothing to commit, working tree clean"]
        branch = current[0].removeprefix("On branch ")
        assert {name: (repo / name).read_bytes() for name in names} == texts[branch]


def temporaries(root):
    import re
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if re.fullmatch(r"\.korvane-[0-9a-f]{8}\.tmp", p.name))


def killed_checkout(repo, branch):
    """Runs `checkout BRANCH` until writing its large file kills it (the file size limit)."""
    import resource
    import signal

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (256 * 1024, 256 * 1024))

    run = subprocess.run([KORVANE, "checkout", branch], cwd=repo, capture_output=True, text=True, timeout=60,
                         preexec_fn=limit)
    assert run.returncode == -signal.SIGXFSZ, run.stderr


UNFINISHED = ("An update of the working copy to branch 'side' did not finish: files may be half-switched.\n"
              "  (use \"korvane checkout side\" to finish it)\n")


def test_a_checkout_killed_part_way_is_shown_by_status_and_finished_or_undone_by_the_next_checkout(tmp_path,
                                                                                                  monkeypatch):
    monkeypatch.setenv("KORVANE_AUTHOR_NAME", "Ann")
    monkeypatch.setenv("KORVANE_AUTHOR_EMAIL", "ann@example.org")
    repo = two_branch_repo(tmp_path / "r")  # main: a.xml; side: a.xml changed, b.xml added
    (repo / "m.xml").write_text("<m/>")
    ok(repo, "add", "m.xml")
    ok(repo, "commit", "-m", "m")
    ok(repo, "checkout", "side")
    (repo / "sub").mkdir()
    (repo / "sub" / "c.xml").write_text("<c/>")
    (repo / "z.xml").write_text("<z>" + "z" * 400_000 + "</z>")  # written last, past the limit
    ok(repo, "add", "sub", "z.xml")
    ok(repo, "commit", "-m", "large")
    ok(repo, "checkout", "main")
    ok(repo, "checkout", "side")  # the texts as a checkout writes them
    side = {p: (repo / p).read_bytes() for p in ("a.xml", "b.xml", "sub/c.xml", "z.xml")}
    ok(repo, "checkout", "main")
    main = {p: (repo / p).read_bytes() for p in ("a.xml", "m.xml")}

    killed_checkout(repo, "side")
    assert len(temporaries(repo)) == 4, "a.xml, b.xml, sub/c.xml and part of z.xml were written aside"
    # What a kill while the files were being moved leaves: some of them in place, an obsolete one gone.
    (repo / "a.xml").write_bytes(side["a.xml"])
    (repo / "m.xml").unlink()
    assert ok(repo, "status") == ("On branch main\n" + UNFINISHED + "\nChanges not staged for commit:\n"
                                  "  modified: a.xml\n  deleted: m.xml\n")
    # Checking out the current branch again undoes the switch.
    assert ok(repo, "checkout", "main") == "Switched to branch 'main'\n"
    assert temporaries(repo) == []
    assert {p: (repo / p).read_bytes() for p in main} == main
    assert not (repo / "b.xml").exists() and not (repo / "z.xml").exists()
    assert ok(repo, "status") == "On branch main\nnothing to commit, working tree clean\n"
    assert ok(repo, "checkout", "main") == "Already on 'main'\n"

    # Checking out the branch of the killed switch finishes it.
    killed_checkout(repo, "side")
    (repo / "a.xml").write_bytes(side["a.xml"])
    (repo / "b.xml").write_bytes(side["b.xml"])
    assert ok(repo, "status").startswith("On branch main\n" + UNFINISHED)
    assert ok(repo, "checkout", "side") == "Switched to branch 'side'\n"
    assert temporaries(repo) == []
    assert {p: (repo / p).read_bytes() for p in side} == side
    assert not (repo / "m.xml").exists()
    assert ok(repo, "status") == "On branch side\nnothing to commit, working tree clean\n"


def test_the_next_command_that_writes_the_working_copy_removes_stale_temporaries(tmp_path, monkeypatch):
    monkeypatch.setenv("KORVANE_AUTHOR_NAME", "Ann")
    monkeypatch.setenv("KORVANE_AUTHOR_EMAIL", "ann@example.org")
    repo = two_branch_repo(tmp_path / "r")
    ok(repo, "checkout", "side")
    (repo / "z.xml").write_text("<z>" + "z" * 300_000 + "</z>")
    ok(repo, "add", "z.xml")
    ok(repo, "commit", "-m", "large")
    ok(repo, "checkout", "main")
    for args in (["revert", "a.xml"], ["commit", "-m", "c"], ["rm", "a.xml"]):
        killed_checkout(repo, "side")
        assert len(temporaries(repo)) == 3  # a.xml, b.xml and part of z.xml
        if args[0] == "commit":
            (repo / "c.xml").write_text("<c/>")
            ok(repo, "add", "c.xml")
        ok(repo, *args)
        assert temporaries(repo) == [], args


def test_processes_committing_at_once_never_wedge_the_repository(repo):
    """Several processes each add and commit their own file over and over, while
    one switches branches: a command may be refused meanwhile, none crashes, and
    afterwards every process's next commit succeeds and nothing is left behind."""
    import threading
    workers, rounds = 3, 3
    outcomes = []

    def committer(n):
        for r in range(rounds):
            (repo / f"w{n}.xml").write_text(f"<w n='{n}' r='{r}'/>")
            for args in (["add", f"w{n}.xml"], ["commit", "-m", f"w{n} r{r}"]):
                outcomes.append((args[0], korvane(repo, *args)))

    def switcher():
        for r in range(rounds):
            for args in (["checkout", "-b", f"side{r}"], ["checkout", "main"]):
                outcomes.append((args[0], korvane(repo, *args)))

    threads = [threading.Thread(target=committer, args=(n,)) for n in range(workers)]
    threads.append(threading.Thread(target=switcher))
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for command, run in outcomes:
        assert run.returncode in (0, 1), (command, run.returncode, run.stderr)
        assert run.returncode == 0 or run.stderr.startswith("error: "), (command, run.stderr)

    assert korvane(repo, "add", ".").returncode == 0
    if "Changes to be committed" in korvane(repo, "status").stdout:
        assert korvane(repo, "commit", "-m", "leftovers").returncode == 0
    back = korvane(repo, "checkout", "main")
    assert (back.returncode, back.stderr) == (0, "")
    for n in range(workers):
        (repo / f"w{n}.xml").write_text(f"<w n='{n}' final=''/>")
        assert korvane(repo, "add", f"w{n}.xml").returncode == 0
        final = korvane(repo, "commit", "-m", f"w{n} final")
        assert (final.returncode, final.stderr) == (0, ""), n
    assert korvane(repo, "status").stdout == "On branch main\nnothing to commit, working tree clean\n"
    log = korvane(repo, "log").stdout
    assert all(f"w{n} final" in log for n in range(workers))


def test_commands_of_an_enclosing_repository_leave_a_nested_one_alone(tmp_path, monkeypatch):
    """A repository inside another's working copy is not the outer one's: its
    commands neither stage, list nor clean up anything in it, even through a
    link, nor while a command of the inner repository holds its lock and writes
    temporaries."""
    import fcntl
    monkeypatch.setenv("KORVANE_AUTHOR_NAME", "Ann")
    monkeypatch.setenv("KORVANE_AUTHOR_EMAIL", "ann@example.org")
    outer = two_branch_repo(tmp_path / "outer")
    inner = two_branch_repo(outer / "inner")
    (inner / "sub").mkdir()
    (inner / "sub" / "new.xml").write_text("<new/>")
    (outer / "way-in").symlink_to("inner/sub")
    live = [".korvane-0123abcd.tmp", "sub/.korvane-89abcdef.tmp"]
    for name in live:
        (inner / name).write_text("<half")
    with open(inner / ".korvane.lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # a command of the inner repository is under way
        assert ok(outer, "status") == "On branch main\nnothing to commit, working tree clean\n"
        added = korvane(outer, "add", ".")
        assert (added.returncode, added.stdout, added.stderr) == (
            0, "staged: a.xml\n", f"warning: skipping {outer / 'way-in'}: the link leads outside the repository\n")
        ok(outer, "commit", "-m", "again")
        ok(outer, "checkout", "side")
        ok(outer, "revert", ".")
        assert temporaries(inner) == sorted(live)
    ok(inner, "revert", "a.xml")  # the inner repository's own command clears what its commands left
    assert temporaries(inner) == []
    assert ok(inner, "status") == ("On branch main\n\nUntracked files:\n  sub/new.xml\n\n"
                                   "(use \"korvane add <file>...\" to stage)\n")


def test_add_of_a_path_that_is_not_a_regular_file_fails_naming_it(repo):
    """A pipe or a device is never read: named, it fails the command before
    anything is staged; found by a scan, it is passed over."""
    os.mkfifo(repo / "fifo.xml")
    (repo / "zero.xml").symlink_to("/dev/zero")
    (repo / "a.xml").write_text("<a n='2'/>")
    for name in ("fifo.xml", "zero.xml"):
        run = subprocess.run([KORVANE, "add", "a.xml", name], cwd=repo, capture_output=True, text=True, timeout=30)
        assert (run.returncode, run.stdout, run.stderr) == (1, "", f"error: not a regular file: {repo / name}\n")
    assert "Changes to be committed" not in ok(repo, "status")
    run = korvane(repo, "add", ".")
    assert (run.returncode, run.stdout) == (0, "staged: a.xml\n")


def test_an_interrupted_commit_is_finished_whatever_was_staged_since(repo):
    """The state a crash leaves between the branch move and the bookkeeping
    (working_copy, staging and the commit the working copy was last synchronised
    to as before the commit), after which the same files are edited and staged
    again: the next commit records the interrupted one and commits the new
    edits on top of it."""
    import sqlite3
    bookkeeping = ("SELECT * FROM working_copy", "SELECT * FROM staging",
                   "SELECT * FROM cli_meta WHERE key = 'synced_commit'")
    (repo / "a.xml").write_text("<a n='2'/>")
    (repo / "b.xml").write_text("<b n='2'/>")
    ok(repo, "add", "a.xml", "b.xml")
    with sqlite3.connect(repo / ".korvane.db") as db:
        before = [db.execute(query).fetchall() for query in bookkeeping]
    ok(repo, "commit", "-m", "second")
    with sqlite3.connect(repo / ".korvane.db") as db:
        for query, rows in zip(bookkeeping, before):
            table = query.split()[3]
            db.execute(f"DELETE {query.removeprefix('SELECT * ')}")
            db.executemany(f"INSERT INTO {table} VALUES ({','.join('?' * len(rows[0]))})", rows)

    (repo / "a.xml").write_text("<a n='3'/>")
    (repo / "b.xml").write_text("<b n='3'/>")
    ok(repo, "add", "a.xml", "b.xml")
    assert ok(repo, "status") == "On branch main\n\nChanges to be committed:\n  modify: a.xml\n  add: b.xml\n"
    assert ok(repo, "commit", "-m", "third").startswith("[main ")
    assert ok(repo, "status") == "On branch main\nnothing to commit, working tree clean\n"
    assert [line.strip() for line in ok(repo, "log").splitlines() if line.startswith("    ")] == [
        "third", "second", "first"]
    ok(repo, "checkout", "-b", "copy")
    for name in ("a.xml", "b.xml"):
        assert "n=\"3\"" in (repo / name).read_text()


def test_add_that_runs_out_of_memory_fails_and_stores_nothing(repo):
    """Under an address-space limit too small for the document, add fails with an
    error naming the file (exit 1, no abort), and the repository is as before."""
    import resource
    import sqlite3
    big = repo / "big.xml"
    big.write_text("<r>" + "<a/>" * 4_000_000 + "</r>")
    with sqlite3.connect(repo / ".korvane.db") as db:
        before = db.execute("SELECT count(*) FROM objects").fetchone()

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))

    LIMIT = 600 * 1024 * 1024
    run = subprocess.run([KORVANE, "add", "big.xml"], cwd=repo, capture_output=True, text=True, timeout=120,
                         preexec_fn=limit)
    assert (run.returncode, run.stderr) == (1, f"error: out of memory while importing {big}\n")
    with sqlite3.connect(repo / ".korvane.db") as db:
        assert db.execute("SELECT count(*) FROM objects").fetchone() == before
    assert "big.xml" in korvane(repo, "status").stdout.split("Untracked files:")[1]
