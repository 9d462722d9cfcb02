"""`korvane doc` end to end: the page from a specification, through the real XSLT processor."""
import html as html_text
import json
import os
import pathlib
import re
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("KORVANE_BUILD_DIR", ROOT / "build"))
KORVANE = BUILD / "korvane"
TALLY = ROOT / "examples" / "tally" / "spec"
SAXON_DIR = str(ROOT / "tools" / "bin")

pytestmark = [
    pytest.mark.programs,
    pytest.mark.skipif(shutil.which("java") is None, reason="the XSLT processor needs Java"),
]


def korvane(*args, cwd, path=None):
    env = dict(os.environ, PATH=path if path is not None else SAXON_DIR + os.pathsep + os.environ.get("PATH", ""))
    return subprocess.run([str(KORVANE), *args], capture_output=True, text=True, cwd=cwd, env=env, timeout=120)


def graph_data(html):
    block = re.search(r'<script id="-k-graph-data" type="application/json">(.*?)</script>', html, re.S)
    return json.loads(block.group(1))


def write_spec(directory, body, namespaces=""):
    directory.mkdir(parents=True, exist_ok=True)
    (directory / "index.xml").write_text(
        '<spec:korvane xmlns:spec="urn:korvane:spec" xmlns="urn:korvane:index" spec:spec="t">'
        '<file href="a.xml"/></spec:korvane>')
    (directory / "a.xml").write_text(
        '<spec:korvane xmlns:spec="urn:korvane:spec" xmlns:pr="urn:korvane:prose" xmlns:rel="urn:korvane:relation" '
        f'xmlns:art="urn:korvane:artifact" xmlns:trm="urn:korvane:terminology" {namespaces}>{body}</spec:korvane>')


def render(tmp_path, body, namespaces="", code=None):
    """The page of a one-file spec under tmp_path, a repository; `code` is written as code.rs at its root."""
    (tmp_path / ".git").mkdir()
    if code is not None:
        (tmp_path / "code.rs").write_text(code)
    write_spec(tmp_path / "spec", body, namespaces)
    run = korvane("doc", str(tmp_path / "spec"), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    return (tmp_path / "spec.html").read_text()


def test_page_of_the_sample(tmp_path):
    run = korvane("doc", str(TALLY), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "spec.html\n"
    html = (tmp_path / "spec.html").read_text()
    assert "<title>Overview</title>" in html
    assert "View source (src/tally.c:12-16)" in html
    data = graph_data(html)
    assert [n["id"] for n in data["nodes"]] == ["term-entry", "term-total", "overview", "reading", "bad-input",
                                                 "dec-integers", "map-overview", "map-reading", "map-bad-input"]
    assert {"from": "dec-integers", "to": "reading", "type": "constrains"} in data["edges"]
    assert len(data["edges"]) == 5
    assert {n["page"] for n in data["nodes"] if n["type"] == "term"} == {"-k-glossary"}


def test_output_names(tmp_path):
    spec = tmp_path / "proj"
    shutil.copytree(TALLY, spec)
    elsewhere = tmp_path / "out"
    elsewhere.mkdir()
    assert korvane("doc", str(spec), cwd=elsewhere).stdout == "proj.html\n"
    assert (elsewhere / "proj.html").is_file()
    assert korvane("doc", ".", cwd=spec).stdout == "spec.html\n"
    assert korvane("doc", str(spec), "-o", "x/page.html", cwd=spec).returncode == 1  # no such directory
    run = korvane("doc", str(spec), "--output", str(tmp_path / "named.html"), cwd=tmp_path)
    assert run.stdout == f"{tmp_path / 'named.html'}\n" and (tmp_path / "named.html").is_file()


def test_stylesheet_edge_cases(tmp_path):
    html = render(tmp_path, '<trm:term id="t"><trm:name>word</trm:name><trm:definition>d</trm:definition></trm:term>'
                            '<x:thing xmlns:x="urn:korvane:unknown" id="odd" ref="t"/>'
                            '<rel:relation type="references" from="t" to="nowhere"/>'
                            '<art:mapping id="m"><art:spec-ref node="t"/><art:artifact path="code.rs">'
                            '<art:range start-line="2"/></art:artifact></art:mapping>', code="fn a() {}\nfn b() {}\n")
    assert "<title>Specification Documentation</title>" in html
    assert "Unhandled element" in html and "x:thing" in html
    assert graph_data(html)["edges"] == []
    assert "View source (code.rs)" in html  # a start line alone shows no range
    assert 'class="language-rust"' in html


def test_layer_texts_keep_their_spacing_and_lists(tmp_path):
    html = render(tmp_path, '<pr:section id="s"><pr:title>S</pr:title></pr:section>'
                            '<org:map id="m"><org:title>Map</org:title><org:topicref ref="s"/>'
                            '<org:part><org:title>P</org:title><org:topicref ref="s"/></org:part><org:topicref ref="s"/></org:map>'
                            '<py:module name="pkg"><py:class name="C"/><py:constant name="N" value="1"/></py:module>'
                            '<x:thing xmlns:x="urn:korvane:unknown"/>'
                            '<art:mapping id="a"><art:spec-ref node="s"/><art:artifact path="code.rs"/></art:mapping>',
                            'xmlns:org="urn:korvane:organization" xmlns:py="urn:korvane:python"', code="fn a() {}\n")
    text = re.sub(r"\s+", " ", re.sub(r"<[^>]+>", "", html))
    for words in ["module pkg", "class C", "N = 1 constant", "Unhandled element x:thing"]:
        assert words in text, words
    # Topic references outside a part are list items of a list of their own.
    article = re.search(r'<article class="map" id="m">(.*?)</article>', html, re.S).group(1)
    assert "".join(re.findall(r"</?(?:ol|li|section)\b[^>]*>", article)) == \
        '<ol class="topics"><li></li></ol><section class="map-part"><ol class="topics"><li></li></ol></section>' \
        '<ol class="topics"><li></li></ol>'
    # Source fragments start with their first line, not an empty one.
    assert '<code class="language-rust">    1 | fn a() {}' in html


def test_an_id_given_twice_still_renders(tmp_path):
    # As when two index files list one file: every node of it comes twice.
    node = ('<trm:term id="t"><trm:name>word {0}</trm:name><trm:definition>meaning {0}</trm:definition></trm:term>'
            '<src:source id="s" type="book"><src:title>book {0}</src:title></src:source>')
    html = render(tmp_path, node.format(1) + node.format(2) +
                  '<pr:section id="p"><pr:title>P</pr:title><pr:p><trm:ref term="t"/> <src:cite source="s"/></pr:p></pr:section>',
                  'xmlns:src="urn:korvane:source"')
    assert '<a class="term-ref" href="#t" title="meaning 1">word 1</a>' in html
    assert '<a class="cite" href="#s" title="book 1">[book 1]</a>' in html


def test_drift_markers(tmp_path):
    work = tmp_path / "tally"
    shutil.copytree(TALLY.parent, work)
    (work / ".git").mkdir()
    source = work / "src" / "tally.c"
    lines = source.read_text().split("\n")
    lines[12] += " /* changed */"  # inside map-reading's lines 12-16
    source.write_text("\n".join(lines))
    prose = work / "spec" / "prose.xml"
    prose.write_text(prose.read_text().replace("line by line", "one line at a time"))  # the overview node
    run = korvane("doc", "spec", cwd=work)
    assert run.returncode == 0, run.stderr
    html = (work / "spec.html").read_text()
    assert re.search(r'data-drift="artifact-drifted">artifact drifted<', html)
    assert re.search(r'data-drift="spec-drifted">spec drifted<', html)
    assert 'class="drift-dot" title="1 artifact drifted"' in html
    assert 'class="drift-dot" title="1 spec drifted"' in html


def test_links_from_the_specification_run_no_script(tmp_path):
    unsafe = ["javascript:alert(1)", " JaVaScRiPt:alert(2)", "java&#9;script:alert(3)", "data:text/html,x",
              "vbscript:msgbox(4)"]
    safe = ["https://example.org/?a=1&amp;b=2", "http://example.org/", "mailto:a@example.org", "#intro",
            "other.html#x", "docs/a:b"]
    links = "".join(f'<pr:link href="{href}">link {i}</pr:link> ' for i, href in enumerate(unsafe + safe))
    markdown = " ".join(f"[md {i}]({href})" for i, href in enumerate(["javascript:alert`5`", "https://example.org/md"]))
    html = render(tmp_path, f'<pr:section id="intro"><pr:title>T</pr:title><pr:p>{links}</pr:p></pr:section>'
                            '<src:source id="s1" type="article"><src:title>Bad source</src:title>'
                            '<src:url>javascript:alert(6)</src:url></src:source>'
                            '<src:source id="s2" type="article"><src:title>Good source</src:title>'
                            '<src:url>https://example.org/paper</src:url></src:source>'
                            f'<llm:node ref="intro" format="markdown"><![CDATA[{markdown}]]></llm:node>',
                            'xmlns:src="urn:korvane:source" xmlns:llm="urn:korvane:llm"')
    hrefs = re.findall(r'href="([^"]*)"', html)
    followed = [re.sub(r"\s", "", html_text.unescape(h)) for h in hrefs]
    assert not [h for h in followed if re.match(r"(javascript|data|vbscript):", h, re.I)], followed
    for href in ["https://example.org/?a=1&amp;b=2", "http://example.org/", "mailto:a@example.org", "other.html#x",
                 "docs/a:b", "https://example.org/paper", "https://example.org/md"]:
        assert href in hrefs
    # The text of a link that is not followed stays on the page.
    for text in ["link 0", "link 4", "Bad source", "md 0"]:
        assert re.search(rf">{text}</span>", html), text


@pytest.mark.parametrize("setup, message", [
    (lambda d: None, "error: no spec files found at {d}\n"),
    (lambda d: (d / "index.xml").write_text("<not xml"), "error: no spec files found at {d}\n"),
])
def test_failures(tmp_path, setup, message):
    setup(tmp_path)
    run = korvane("doc", str(tmp_path), cwd=tmp_path)
    assert run.returncode == 1
    assert run.stderr == message.format(d=tmp_path)


def test_processor_missing(tmp_path):
    run = korvane("doc", str(TALLY), cwd=tmp_path, path=str(tmp_path))
    assert run.returncode == 1
    assert run.stderr.startswith("error: XSLT transformation failed: XSLT error: saxon not found in PATH.")
    assert not (tmp_path / "spec.html").exists()


def drifted_tally(project):
    """The sample laid out as an adopted project (spec under korvane/, code beside it), map-reading drifted."""
    shutil.copytree(TALLY, project / "korvane" / "tally")
    shutil.copytree(TALLY.parent / "src", project / "src")
    source = project / "src" / "tally.c"
    lines = source.read_text().split("\n")
    lines[12] += " /* changed */"
    source.write_text("\n".join(lines))


def test_outside_a_repository_drift_and_sources_come_from_the_project(tmp_path):
    project = tmp_path / "proj"
    drifted_tally(project)
    (tmp_path / "secret.c").write_text("PRIVATE KEY\n")  # above the project: never shown
    mappings = project / "korvane" / "tally" / "mappings.xml"
    mappings.write_text(mappings.read_text().replace(
        "</spec:korvane>", '<art:mapping id="map-secret"><art:spec-ref node="reading"/>'
                           '<art:artifact path="../../../secret.c"/></art:mapping></spec:korvane>'))
    elsewhere = tmp_path / "out"
    elsewhere.mkdir()
    run = korvane("doc", str(project / "korvane" / "tally"), cwd=elsewhere)
    assert run.returncode == 0, run.stderr
    html = (elsewhere / "tally.html").read_text()
    assert re.search(r'data-drift="artifact-drifted">artifact drifted<', html)
    assert "View source (src/tally.c:12-16)" in html
    assert "PRIVATE KEY" not in html and "View source (../../../secret.c" not in html


def test_long_markdown_renders_and_processor_failures_are_one_line(tmp_path):
    blocks = 20_000  # each block one paragraph; a recursion per block overflows the stack long before
    markdown = "".join(f"para {i}\n\n" for i in range(blocks)) + "- a\n- b\n\ntail"
    html = render(tmp_path, f'<pr:section id="s"><pr:title>S</pr:title></pr:section>'
                            f'<llm:node ref="s" format="markdown"><![CDATA[{markdown}]]></llm:node>',
                  'xmlns:llm="urn:korvane:llm"')
    assert html.count("<p>para ") == blocks
    assert f"<p>para {blocks - 1}</p>" in html and "<li>b</li>" in html and "<p>tail</p>" in html

    fake = tmp_path / "bin"
    fake.mkdir()
    (fake / "saxon").write_text("#!/bin/sh\n{ echo; echo 'java.lang.StackOverflowError'; "
                                "for i in $(seq 1000); do echo \"  at frame $i\"; done; } >&2\nexit 1\n")
    (fake / "saxon").chmod(0o755)
    run = korvane("doc", str(tmp_path / "spec"), cwd=tmp_path, path=str(fake) + os.pathsep + os.environ["PATH"])
    assert run.returncode == 1
    assert run.stderr == "error: XSLT transformation failed: XSLT error: saxon failed: java.lang.StackOverflowError\n"


@pytest.mark.parametrize("stderr, shown", [
    ("Picked up JAVA_TOOL_OPTIONS: -Xmx24m\nError at char 3: unexpected token\n  at frame 1\n",
     "Error at char 3: unexpected token"),
    ("Picked up JAVA_TOOL_OPTIONS: -Xmx24m\nPicked up _JAVA_OPTIONS: -Xss1m\n\njava.lang.StackOverflowError\n",
     "java.lang.StackOverflowError"),
    ("Picked up _JAVA_OPTIONS: -Xss1m\nNOTE: Picked up JDK_JAVA_OPTIONS: -Xss2m\nFailed to compile stylesheet:\n\n"
     "  1 error detected\n", "Failed to compile stylesheet: 1 error detected"),
])
def test_processor_failure_shows_the_error_not_the_java_banner(tmp_path, stderr, shown):
    write_spec(tmp_path / "spec", '<pr:section id="s"><pr:title>S</pr:title></pr:section>')
    fake = tmp_path / "bin"
    fake.mkdir()
    (fake / "saxon").write_text(f"#!/bin/sh\nprintf '%s' '{stderr}' >&2\nexit 2\n")
    (fake / "saxon").chmod(0o755)
    run = korvane("doc", str(tmp_path / "spec"), cwd=tmp_path, path=str(fake) + os.pathsep + os.environ["PATH"])
    assert run.returncode == 1
    assert run.stderr == f"error: XSLT transformation failed: XSLT error: saxon failed: {shown}\n"


def test_a_mapping_naming_a_fifo_is_not_read(tmp_path):
    os.mkfifo(tmp_path / "pipe.rs")
    html = render(tmp_path, '<pr:section id="s"><pr:title>S</pr:title></pr:section>'
                            '<art:mapping id="m"><art:spec-ref node="s"/><art:artifact path="pipe.rs"/></art:mapping>')
    assert "View source" not in html


def test_unresolved_references_stay_in_the_sentence(tmp_path):
    html = render(tmp_path, '<pr:section id="s"><pr:title>S</pr:title>'
                            '<pr:p>See <trm:ref term="ghost"/> and <trm:ref term="s"/> in <src:cite source="nobook"/>.</pr:p>'
                            '<pr:p>Read <pr:xref ref="gone">the <pr:em>old</pr:em> part</pr:xref> and '
                            '<pr:xref ref="s">this one</pr:xref>.</pr:p>'
                            '</pr:section>', 'xmlns:src="urn:korvane:source"')
    assert '<span class="missing-ref" title="no node has this id">the <em>old</em> part</span>' in html
    assert '<a class="xref" href="#s">this one</a>' in html
    assert '<span class="missing-ref" title="no term has this id">ghost</span>' in html
    assert '<span class="missing-ref" title="no term has this id">s</span>' in html  # a section is no term
    assert '<span class="missing-ref" title="no source has this id">[nobook]</span>' in html
    assert 'href="#ghost"' not in html and 'href="#nobook"' not in html and 'href="#gone"' not in html
