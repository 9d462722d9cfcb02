"""`korvane adopt` end to end, and the planted files against the layer schemas."""
import os
import pathlib
import re
import subprocess
from xml.etree import ElementTree

import pytest

import xsd_check

pytestmark = pytest.mark.programs

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("KORVANE_BUILD_DIR", ROOT / "build"))
KORVANE = BUILD / "korvane"
SCHEMAS = ROOT / "src" / "cli" / "adopt" / "schemas"
LAYERS = ["artifact", "decision", "index", "llm", "organization", "plan", "prose", "relation",
          "revision", "source", "spec", "terminology"]


def korvane(*args, cwd, stdin=""):
    return subprocess.run([str(KORVANE), *args], capture_output=True, text=True, cwd=cwd, input=stdin, timeout=60)


def adopt(project, *args):
    return korvane("adopt", *args, cwd=project)


@pytest.fixture
def demo(tmp_path):
    project = tmp_path / "demo"
    project.mkdir()
    return project


def freshness(project, **statuses):
    """The report lines, every item current unless named in `statuses` by item."""
    items = [f".korvane/schemas/{layer}.xsd" for layer in LAYERS]
    items += [".korvane/schemas/catalog.xml", ".korvane/schemas/postprocess.xslt"]
    agent = "CLAUDE.md" if (project / "CLAUDE.md").is_file() else "AGENTS.md"
    items += [f"{agent} instructions", ".claude/skills/korvane-onboard/SKILL.md",
              ".claude/skills/korvane-review-artifacts/SKILL.md"]
    lines = ["korvane: project already adopted, checking freshness..."]
    lines += [f"  {item}: {statuses.get(item, 'current')}" for item in items]
    return "\n".join(lines) + "\n\n"


def test_fresh_adoption_of_an_empty_directory(demo):
    run = adopt(demo)
    assert run.returncode == 0, run.stderr
    assert run.stdout == (
        f"korvane: adopting project at {demo.resolve()}\n"
        "  planted: .korvane/schemas/ (12 XSD + catalog.xml + postprocess.xslt)\n"
        "  created: korvane/demo/index.xml\n"
        "  created: korvane/demo/revision.xml\n"
        "  created: AGENTS.md\n"
        "\n"
        "korvane: adoption complete\n"
    )
    assert run.stderr == ""  # standard input is no terminal: no question, no skills
    assert not (demo / ".claude").exists()
    index = (demo / "korvane" / "demo" / "index.xml").read_text()
    assert 'spec:spec="demo"' in index and "{{" not in index
    assert (demo / "AGENTS.md").read_text().startswith("<!-- korvane:adopt -->\n## Korvane Development Workflow\n")

    check = korvane("validate", "korvane/demo", cwd=demo)
    assert check.returncode == 0 and check.stdout.endswith("  OK (no structural errors)\n"), check.stdout


def test_adopting_twice_then_updating(demo):
    assert adopt(demo).returncode == 0
    missing = {".claude/skills/korvane-onboard/SKILL.md": "missing",
               ".claude/skills/korvane-review-artifacts/SKILL.md": "missing"}
    second = adopt(demo)
    assert second.returncode == 1
    assert second.stdout == freshness(demo, **missing)
    assert second.stderr == "error: project already adopted; run with --update to update outdated components\n"

    update = adopt(demo, "--update")
    assert update.returncode == 0
    assert update.stdout.endswith(
        "korvane: updating outdated components...\n"
        + "  created: .claude/skills/korvane-onboard/SKILL.md\n"
          "  created: .claude/skills/korvane-review-artifacts/SKILL.md\n" * 2
        + "korvane: update complete\n")
    skill = (demo / ".claude/skills/korvane-onboard/SKILL.md").read_text()
    assert skill.startswith("---\nname: korvane-onboard\n") and "demo" in skill and "{{" not in skill

    third = adopt(demo, "--update")
    assert third.returncode == 0 and third.stdout == freshness(demo) + "korvane: everything is current\n"
    fourth = adopt(demo)
    assert fourth.returncode == 1
    assert fourth.stderr == "error: project already adopted and everything is current\n"


def test_update_restores_edited_and_deleted_schemas(demo):
    assert adopt(demo, "--skills").returncode == 0
    schemas = demo / ".korvane" / "schemas"
    planted = (schemas / "prose.xsd").read_text()
    (schemas / "prose.xsd").write_text(planted.replace("NoteKind", "NoteKinds"))
    (schemas / "catalog.xml").unlink()
    run = adopt(demo, "--update")
    assert run.returncode == 0
    assert run.stdout == freshness(demo, **{".korvane/schemas/prose.xsd": "outdated",
                                            ".korvane/schemas/catalog.xml": "missing"}) + (
        "korvane: updating outdated components...\n"
        "  updated: .korvane/schemas/prose.xsd\n"
        "  updated: .korvane/schemas/catalog.xml\n"
        "korvane: update complete\n")
    assert (schemas / "prose.xsd").read_text() == planted


def test_skills_flag_plants_stale_skills_without_update(demo):
    assert adopt(demo).returncode == 0
    run = adopt(demo, "--skills")
    assert run.returncode == 0, run.stderr
    assert run.stdout.endswith("\n\n  created: .claude/skills/korvane-onboard/SKILL.md\n"
                               "  created: .claude/skills/korvane-review-artifacts/SKILL.md\n")


def test_existing_korvane_file_is_kept(demo):
    (demo / "korvane").write_text("not a directory\n")
    run = adopt(demo)
    assert run.returncode == 0
    assert "  skipped: korvane/ already exists\n" in run.stdout
    assert (demo / "korvane").read_text() == "not a directory\n"


@pytest.mark.parametrize("name", ['R&D "core" <x>', "a--b-", "Grüße"])
def test_starter_files_stay_well_formed_whatever_the_project_name(tmp_path, name):
    project = tmp_path / name
    project.mkdir()
    assert adopt(project).returncode == 0
    for file in ["index.xml", "revision.xml"]:
        root = ElementTree.parse(project / "korvane" / name / file).getroot()
        assert root.get("{urn:korvane:spec}spec") == name
    run = korvane("validate", f"korvane/{name}/", cwd=project)
    assert run.returncode == 0, run.stdout + run.stderr


def test_claude_md_gets_the_block_appended_after_its_text(demo):
    (demo / "CLAUDE.md").write_text("# Notes\n\nKeep it short.\n\n\n  \n")
    run = adopt(demo)
    assert "  updated: CLAUDE.md (appended workflow)\n" in run.stdout
    assert not (demo / "AGENTS.md").exists()
    assert (demo / "CLAUDE.md").read_text().startswith("# Notes\n\nKeep it short.\n<!-- korvane:adopt -->\n## Korvane")


def test_update_replaces_a_stale_block_and_keeps_the_text_around_it(demo):
    assert adopt(demo, "--skills").returncode == 0
    block = (demo / "AGENTS.md").read_text()
    (demo / "AGENTS.md").write_text("intro\n<!-- korvane:adopt -->\nold text\n<!-- /korvane:adopt -->\nafter\n")
    for _ in range(2):
        run = adopt(demo, "--update")
        assert run.returncode == 0
    assert "  AGENTS.md instructions: outdated\n" not in run.stdout  # the second run found it current
    assert (demo / "AGENTS.md").read_text() == "intro\n" + block + "after\n"


def test_closing_marker_before_the_opening_one_is_not_taken_for_the_block(demo):
    # The first closing marker stands before the opening marker: the block must
    # be found between the opening marker and the closing one after it.
    text = "a <!-- /korvane:adopt --> b\n<!-- korvane:adopt -->\nold\n<!-- /korvane:adopt -->\ntail\n"
    (demo / "AGENTS.md").write_text(text)
    run = adopt(demo, "--update", "--skills")
    assert run.returncode == 0
    assert "  AGENTS.md instructions: outdated\n" in run.stdout
    block = (demo / "AGENTS.md").read_text()
    assert block.startswith("a <!-- /korvane:adopt --> b\n<!-- korvane:adopt -->\n## Korvane Development Workflow\n")
    assert block.endswith("<!-- /korvane:adopt -->\ntail\n")
    assert "old" not in block


def test_lone_opening_marker_counts_as_adopted_and_gets_a_complete_block(demo):
    (demo / "AGENTS.md").write_text("notes\n<!-- korvane:adopt -->\n")
    run = adopt(demo, "--update")
    assert "  AGENTS.md instructions: missing\n" in run.stdout
    text = (demo / "AGENTS.md").read_text()
    assert text.startswith("notes\n<!-- korvane:adopt -->\n<!-- korvane:adopt -->\n## Korvane")
    assert text.endswith("<!-- /korvane:adopt -->\n")


def test_lone_opening_marker_keeps_the_text_after_it_on_every_update(demo):
    (demo / "AGENTS.md").write_text("notes\n<!-- korvane:adopt -->\nuser text after the stray marker\n")
    for _ in range(3):
        assert adopt(demo, "--update", "--skills").returncode == 0
    text = (demo / "AGENTS.md").read_text()
    assert text.startswith("notes\n<!-- korvane:adopt -->\nuser text after the stray marker\n<!-- korvane:adopt -->\n")
    assert text.count("## Korvane Development Workflow") == 1
    run = adopt(demo)
    assert "  AGENTS.md instructions: current\n" in run.stdout  # the appended block is the block


@pytest.mark.parametrize("args", [(), ("--update",)])
def test_agent_file_that_is_not_utf8_is_refused_and_kept(demo, args):
    if args:
        (demo / ".korvane" / "schemas").mkdir(parents=True)
        (demo / ".korvane" / "schemas" / "prose.xsd").write_text("old")
    user = b"# Notes\ncaf\xe9 au lait\n"
    (demo / "AGENTS.md").write_bytes(user)
    before = sorted(p.relative_to(demo) for p in demo.rglob("*"))
    run = adopt(demo, *args)
    assert run.returncode == 1
    assert run.stderr == "error: AGENTS.md is not UTF-8: undecodable byte at offset 11; nothing written\n"
    assert (demo / "AGENTS.md").read_bytes() == user
    assert sorted(p.relative_to(demo) for p in demo.rglob("*")) == before
    if args:
        assert (demo / ".korvane" / "schemas" / "prose.xsd").read_text() == "old"


def limited_file_size(limit):
    """A preexec function: files may not grow past `limit` bytes, as on a full disk."""
    import resource
    import signal

    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


@pytest.mark.parametrize("file", ["AGENTS.md", ".korvane/schemas/prose.xsd"])
def test_failed_write_leaves_the_old_file_whole(demo, file):
    assert adopt(demo, "--skills").returncode == 0
    user = "# My notes\n" + "a line the user wrote\n" * 40  # 891 bytes, under the limit
    (demo / file).write_text(user)  # AGENTS.md without a block gets one appended, growing past the limit
    run = subprocess.run([str(KORVANE), "adopt", "--update"], capture_output=True, text=True, cwd=demo,
                         input="", timeout=60, preexec_fn=limited_file_size(1000))
    assert run.returncode == 1
    assert "File too large" in run.stderr
    assert (demo / file).read_text() == user
    planted = {"AGENTS.md", "korvane", ".korvane", ".claude", "catalog.xml", "postprocess.xslt"}
    leftovers = [p.name for p in (demo / file).parent.iterdir() if p.name not in planted and p.suffix != ".xsd"]
    assert leftovers == []  # no temporary file stays behind


def ended_process_id():
    """The id of a process that has ended, as one killed midway would have."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


@pytest.mark.parametrize("adopted", [False, True])
def test_temporary_files_of_a_killed_run_are_removed(demo, adopted):
    if adopted:
        assert adopt(demo, "--skills").returncode == 0
    dead = ended_process_id()
    leftovers = [f".AGENTS.md.tmp-{dead}-0", f".CLAUDE.md.tmp-{dead}-7", f".korvane/schemas/.prose.xsd.tmp-{dead}-1",
                 f".korvane/schemas/.catalog.xml.tmp-{dead}-2", f"korvane/demo/.index.xml.tmp-{dead}-3",
                 f".claude/skills/korvane-onboard/.SKILL.md.tmp-{dead}-4"]
    kept = [f".AGENTS.md.tmp-{os.getpid()}-0",  # a running process may still be writing it
            f".notes.md.tmp-{dead}-0", f".AGENTS.md.tmp-{dead}-x", f".AGENTS.md.tmp-{dead}", "AGENTS.md.bak"]
    for name in leftovers + kept:
        (demo / name).parent.mkdir(parents=True, exist_ok=True)
        (demo / name).write_text("partial")
    adopt(demo)
    assert [name for name in leftovers if (demo / name).exists()] == []
    assert [name for name in kept if not (demo / name).exists()] == []


def test_missing_target_path(tmp_path):
    run = korvane("adopt", "nowhere", cwd=tmp_path)
    assert run.returncode == 1
    assert run.stderr == "error: target path does not exist: nowhere: No such file or directory\n"


def test_schema_export_reads_the_planted_descriptions(demo):
    assert adopt(demo).returncode == 0
    run = korvane("schema", "--layer", "rel", cwd=demo)
    assert run.returncode == 0
    assert "# RELATION LAYER (rel:)\n# Typed directional links:" in run.stdout


XS = "{http://www.w3.org/2001/XMLSchema}"
LLM = "{urn:korvane:llm}"


def test_every_top_level_declaration_is_described_for_people_and_models():
    undescribed = []
    for layer in LAYERS:
        root = ElementTree.parse(SCHEMAS / f"{layer}.xsd").getroot()
        for node in root:
            if node.tag not in {XS + "element", XS + "complexType", XS + "simpleType"}:
                continue
            documentation = node.findtext(f"{XS}annotation/{XS}documentation", "").strip()
            describe = node.findtext(f"{XS}annotation/{XS}appinfo/{LLM}describe", "").strip()
            if not documentation or not describe:
                undescribed.append(f"{layer}.xsd {node.tag[len(XS):]} {node.get('name')}")
    assert undescribed == []


def test_schema_export_shows_everything_each_prose_type_allows(demo):
    assert adopt(demo).returncode == 0
    whole = korvane("schema", cwd=demo)
    assert whole.returncode == 0, whole.stderr
    assert "()" not in whole.stdout  # no empty pattern, in any layer
    run = korvane("schema", "--layer", "pr", cwd=demo)
    assert run.returncode == 0, run.stderr
    patterns = {}
    for line in run.stdout.splitlines():
        name, _, body = line.partition(" = ")
        if body:
            patterns[name] = body
    blocks = ["pr:p", "pr:ul", "pr:ol", "pr:steps", "pr:note", "pr:codeblock", "pr:table"]
    inline = ["pr:em", "pr:strong", "pr:code", "pr:xref", "pr:link", "trm:ref", "src:cite"]
    expected = {"SectionType": blocks + ["pr:section", "pr:title", "pr:shortdesc"], "ListType": ["pr:li"] + blocks + inline,
                "InlineType": inline, "StepsType": ["pr:step", "pr:cmd", "pr:info", "pr:result"],
                "TableType": ["pr:caption", "pr:tr", "pr:th", "pr:td"]}
    for name, elements in expected.items():
        assert name in patterns, run.stdout
        missing = [e for e in elements if not re.search(rf"(element {re.escape(e)} |\b{re.escape(e)}\b)", patterns[name])]
        assert missing == [], f"{name}: {patterns[name]}"


def test_onboarding_skill_has_every_element_pattern(demo, tmp_path):
    """The skill's element patterns name every layer's elements, and together they validate."""
    assert adopt(demo, "--skills").returncode == 0
    skill = (demo / ".claude/skills/korvane-onboard/SKILL.md").read_text()
    section = skill.split("## Reference: complete element patterns", 1)[1].split("\n## ", 1)[0]
    for element in ["pr:section", "pr:p", "pr:ul", "pr:ol", "pr:steps", "pr:note", "pr:codeblock", "pr:table",
                    "trm:term", "trm:ref", "org:concept", "org:task", "org:reference", "org:map", "rel:relation",
                    "dec:decision", "src:source", "src:cite", "pln:plan", "art:mapping", "art:exempt", "llm:node",
                    "rev:revision"]:
        assert f"<{element}" in section, element
    patterns = tmp_path / "patterns.xml"
    patterns.write_text(
        '<spec:korvane xmlns:spec="urn:korvane:spec" xmlns:pr="urn:korvane:prose" xmlns:trm="urn:korvane:terminology" '
        'xmlns:org="urn:korvane:organization" xmlns:rel="urn:korvane:relation" xmlns:dec="urn:korvane:decision" '
        'xmlns:src="urn:korvane:source" xmlns:pln="urn:korvane:plan" xmlns:art="urn:korvane:artifact" '
        'xmlns:llm="urn:korvane:llm" xmlns:rev="urn:korvane:revision" spec:index="index.xml">'
        + "".join(re.findall(r"```xml\n(.*?)```", section, re.S)) + "</spec:korvane>")
    driver = xsd_check.schema_1_0(demo / ".korvane" / "schemas", tmp_path / "xsd")
    run = xsd_check.xmllint(driver, [patterns])
    assert run.returncode == 0, run.stderr


def test_every_sample_and_planted_file_validates(demo, tmp_path):
    assert adopt(demo, "--skills").returncode == 0
    driver = xsd_check.schema_1_0(demo / ".korvane" / "schemas", tmp_path / "xsd")
    files = sorted((ROOT / "examples").rglob("*.xml")) + sorted((demo / "korvane").rglob("*.xml"))
    files.append(ROOT / "src" / "cli" / "adopt" / "guidance.xml")
    run = xsd_check.xmllint(driver, files)
    assert run.returncode == 0, run.stderr
    assert run.stderr.count(" validates\n") == len(files)


def test_schemas_reject_what_they_must(tmp_path):
    driver = xsd_check.schema_1_0(SCHEMAS, tmp_path / "xsd")
    bad = tmp_path / "bad.xml"
    bad.write_text('<spec:korvane xmlns:spec="urn:korvane:spec" xmlns:pr="urn:korvane:prose" '
                   'xmlns:rel="urn:korvane:relation" xmlns:x="urn:other">'
                   '<pr:section><pr:title>t</pr:title></pr:section>'
                   '<rel:relation type="likes" from="a" to="b"/><x:any/></spec:korvane>')
    run = xsd_check.xmllint(driver, [bad])
    assert run.returncode != 0
    assert "attribute 'id' is required" in run.stderr
    assert "'likes' is not an element of the set" in run.stderr
    assert "No matching global element declaration available" in run.stderr


# Each XML Schema 1.1 assertion, tried on one element that keeps it and one that
# breaks it. The test text is read from the schema, so the table follows it.
ASSERTION_CASES = {
    ("relation.xsd", "rel:relation"): ('<rel:relation type="references" from="a" to="b" to-spec="s" to-revision="r1"/>',
                                       '<rel:relation type="references" from="a" to="b" to-spec="s"/>'),
    ("artifact.xsd", "art:range"): ('<art:range start-line="3" end-line="3"/>',
                                    '<art:range start-line="5" end-line="3"/>'),
    ("plan.xsd", "pln:plan"): ('<pln:plan id="p" status="completed"><pln:title>t</pln:title><pln:goal>g</pln:goal>'
                               '<pln:item id="i" status="skipped"><pln:title>t</pln:title></pln:item></pln:plan>',
                               '<pln:plan id="p" status="completed"><pln:title>t</pln:title><pln:goal>g</pln:goal>'
                               '<pln:item id="i" status="pending"><pln:title>t</pln:title></pln:item></pln:plan>'),
}


def test_every_assertion_has_a_case():
    assert sorted(name for name, _ in xsd_check.assertions(SCHEMAS)) == sorted(f for f, _ in ASSERTION_CASES)


@pytest.mark.parametrize("schema, test", xsd_check.assertions(SCHEMAS))
def test_assertion_holds_and_fails_where_it_should(schema, test, tmp_path):
    (element, (good, bad)), = [(e, c) for (f, e), c in ASSERTION_CASES.items() if f == schema]
    spec = tmp_path / "spec"
    spec.mkdir()
    (spec / "index.xml").write_text('<spec:korvane xmlns:spec="urn:korvane:spec" xmlns="urn:korvane:index" '
                                    'spec:spec="t"><file href="nodes.xml"/></spec:korvane>')
    (spec / "nodes.xml").write_text(
        '<spec:korvane xmlns:spec="urn:korvane:spec" xmlns:rel="urn:korvane:relation" '
        'xmlns:art="urn:korvane:artifact" xmlns:pln="urn:korvane:plan">' + good + bad + "</spec:korvane>")
    run = korvane("query", "--text", f"//{element}/({test})", str(spec), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["true", "false"]
