"""The documentation page of the sample, tried in headless Chromium.

The page is served from a local HTTP server. Its web libraries (search, graph)
are served from the npm packages of the pinned versions when npm can fetch
them; the browser then checks their bytes against the page's integrity
attributes. Without them the page must still work, all but the graph.
"""
import functools
import http.server
import json
import os
import pathlib
import re
import shutil
import subprocess
import threading

import pytest

pytestmark = pytest.mark.programs

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("KORVANE_BUILD_DIR", ROOT / "build"))
KORVANE = BUILD / "korvane"
PINS = ROOT / "src" / "cli" / "doc" / "pins.txt"
CDN = "https://cdn.jsdelivr.net/npm/"

webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
if not (shutil.which("chromium") and shutil.which("chromedriver") and shutil.which("java")):
    pytest.skip("chromium, chromium-driver or Java is not installed", allow_module_level=True)


def pinned_packages():
    """(package, version) of every pinned resource, in pin order, each once."""
    found = []
    for line in PINS.read_text().splitlines():
        match = re.match(re.escape(CDN) + r"((?:@[^/]+/)?[^@/]+)@([^/]+)/", line)
        if match and match.groups() not in found:
            found.append(match.groups())
    return found


@functools.lru_cache(maxsize=1)
def npm_libraries():
    """The node_modules directory holding the pinned packages, or the reason there is none."""
    target = BUILD / "browser-test-libraries"
    modules = target / "node_modules"
    wanted = pinned_packages()
    if all((modules / name / "package.json").is_file() for name, _ in wanted):
        return modules, None
    if shutil.which("npm") is None:
        return None, "npm is not installed"
    target.mkdir(parents=True, exist_ok=True)
    run = subprocess.run(["npm", "install", "--prefix", str(target), "--no-save", "--ignore-scripts", "--no-audit",
                          "--no-fund", "--no-package-lock", *[f"{name}@{version}" for name, version in wanted]],
                         capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        return None, "npm could not fetch the pinned packages: " + run.stderr.strip()[-300:]
    return modules, None


class Handler(http.server.SimpleHTTPRequestHandler):
    """Files of the page directory; /npm/NAME@VERSION/PATH from node_modules when it is there."""

    modules = None

    def translate_path(self, path):
        match = re.match(r"/npm/((?:@[^/]+/)?[^@/]+)@[^/]+/(.*)", path.split("?")[0])
        if match and self.modules is not None:
            return str(self.modules / match.group(1) / match.group(2))
        return super().translate_path(path)

    def end_headers(self):
        self.send_header("Access-Control-Allow-Origin", "*")
        super().end_headers()

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    """The sample, with one mapping drifted on each side, rendered as page.html."""
    work = tmp_path_factory.mktemp("tally")
    shutil.copytree(ROOT / "examples" / "tally", work, dirs_exist_ok=True)
    (work / ".git").mkdir()
    source = work / "src" / "tally.c"
    lines = source.read_text().split("\n")
    lines[12] += " /* changed */"
    source.write_text("\n".join(lines))
    prose = work / "spec" / "prose.xml"
    prose.write_text(prose.read_text().replace("line by line", "one line at a time"))
    env = dict(os.environ, PATH=str(ROOT / "tools" / "bin") + os.pathsep + os.environ.get("PATH", ""))
    run = subprocess.run([str(KORVANE), "doc", "spec", "-o", "page.html"], cwd=work, env=env,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return work


def serve(directory, modules):
    handler = type("PageHandler", (Handler,), {"modules": modules})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(handler, directory=str(directory)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


@pytest.fixture
def browser():
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1400,900", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"]:
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(executable_path=shutil.which("chromedriver")), options=options)
    driver.set_page_load_timeout(60)
    yield driver
    driver.quit()


def open_page(browser, page, modules, fragment=""):
    """Serves the page (library URLs pointed at the local server) and opens it."""
    server = serve(page, modules)
    port = server.server_address[1]
    html = (page / "page.html").read_text().replace(CDN, f"http://127.0.0.1:{port}/npm/")
    (page / "local.html").write_text(html)
    browser.get(f"http://127.0.0.1:{port}/local.html{fragment}")
    return server


def script_errors(browser):
    return [entry for entry in browser.get_log("browser")
            if entry["level"] == "SEVERE" and entry.get("source") != "network"]


def active_page(browser):
    return browser.execute_script("return document.querySelector('.page.active').dataset.page")


def check_page_without_graph(browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    assert active_page(browser) == "reading"
    assert "Reading entries" in browser.find_element(By.ID, "-k-breadcrumbs").text

    # Fragment navigation keeps the browser's history.
    browser.execute_script("location.hash = '#term-total'")
    assert active_page(browser) == "-k-glossary"
    browser.back()
    assert active_page(browser) == "reading"

    # Glossary: every term, sorted by name.
    browser.execute_script("location.hash = '#-k-glossary'")
    assert [dt.text for dt in browser.find_elements(By.CSS_SELECTOR, "#-k-glossary dt")] == ["entry", "total"]
    assert "GLOSSARY (2)" in browser.find_element(By.ID, "-k-nav").text.upper()

    # Search, chosen with the keyboard.
    box = browser.find_element(By.ID, "-k-search")
    box.send_keys("not numbers")
    results = [a.get_attribute("href") for a in browser.find_elements(By.CSS_SELECTOR, "#-k-search-results a")]
    assert results and results[0].endswith("#bad-input"), results
    box.send_keys(Keys.ENTER)
    assert active_page(browser) == "bad-input"

    # Theme switch, remembered across a reload.
    assert browser.execute_script("return document.documentElement.dataset.theme") == "light"
    browser.find_element(By.ID, "-k-theme-toggle").click()
    assert browser.execute_script("return document.documentElement.dataset.theme") == "dark"
    assert browser.execute_script("return localStorage.getItem('theme')") == "dark"
    browser.refresh()
    assert browser.execute_script("return document.documentElement.dataset.theme") == "dark"
    browser.find_element(By.ID, "-k-theme-toggle").click()

    # Drift markers: the sections' dots and the mappings' badges.
    dots = {e.get_attribute("title") for e in browser.find_elements(By.CSS_SELECTOR, "#-k-nav .drift-dot")}
    assert dots == {"1 spec drifted", "1 artifact drifted"}
    browser.execute_script("location.hash = '#-k-artifacts'")
    badges = [b.text for b in browser.find_elements(By.CSS_SELECTOR, "#-k-artifacts .badge-drift")]
    assert sorted(badges) == ["artifact drifted", "spec drifted"]


def test_page_works_offline_except_the_graph(browser, page):
    from selenium.webdriver.common.by import By
    server = open_page(browser, page, None, "#reading")
    try:
        assert script_errors(browser) == []
        assert browser.execute_script("return typeof window.Fuse") == "undefined"
        check_page_without_graph(browser)
        browser.find_element(By.ID, "-k-graph-toggle").click()
        assert browser.find_element(By.ID, "-k-graph-message").is_displayed()
        assert script_errors(browser) == []
    finally:
        server.shutdown()


def render_spec(directory, body):
    """Writes a one-file spec under directory/spec and renders it as directory/page.html."""
    spec = directory / "spec"
    spec.mkdir()
    (spec / "index.xml").write_text('<spec:korvane xmlns:spec="urn:korvane:spec" xmlns="urn:korvane:index">'
                                    '<file href="a.xml"/></spec:korvane>')
    (spec / "a.xml").write_text('<spec:korvane xmlns:spec="urn:korvane:spec" xmlns:pr="urn:korvane:prose" '
                                f'xmlns:trm="urn:korvane:terminology" xmlns:rel="urn:korvane:relation">{body}</spec:korvane>', encoding="utf-8")
    env = dict(os.environ, PATH=str(ROOT / "tools" / "bin") + os.pathsep + os.environ.get("PATH", ""))
    run = subprocess.run([str(KORVANE), "doc", "spec", "-o", "page.html"], cwd=directory, env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr


def test_fragments_with_escapes(browser, tmp_path):
    """Ids outside ASCII are found and marked in the navigation; a malformed escape shows the first page."""
    render_spec(tmp_path, '<pr:section id="first"><pr:title>First</pr:title></pr:section>'
                          '<pr:section id="größe"><pr:title>Größe</pr:title></pr:section>')
    server = open_page(browser, tmp_path, None, "#gr%C3%B6%C3%9Fe")
    try:
        assert active_page(browser) == "größe"
        assert browser.execute_script("return document.querySelector('#-k-nav a.current').textContent.trim()") == "Größe"
        browser.execute_script("location.hash = '#100%'")
        assert active_page(browser) == "first"
        assert script_errors(browser) == []
    finally:
        server.shutdown()


def test_page_with_its_libraries(browser, page):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    modules, reason = npm_libraries()
    if modules is None:
        pytest.skip(reason)
    server = open_page(browser, page, modules, "#reading")
    try:
        assert script_errors(browser) == []
        # The libraries passed the browser's integrity check, or they would not be defined.
        assert browser.execute_script("return typeof window.Fuse + ' ' + typeof window.cytoscape + ' ' + typeof window.hljs") \
            == "function function object"
        check_page_without_graph(browser)

        browser.find_element(By.ID, "-k-graph-toggle").click()
        WebDriverWait(browser, 20).until(lambda b: b.execute_script("return !!window.korvaneGraph"))
        data = json.loads(browser.find_element(By.ID, "-k-graph-data").get_attribute("textContent"))
        shown = browser.execute_script(
            "return window.korvaneGraph.edges().map(function (e) { return [e.data('source'), e.data('target'), e.data('type')]; })")
        assert sorted(map(tuple, shown)) == sorted((e["from"], e["to"], e["type"]) for e in data["edges"])
        assert browser.execute_script("return window.korvaneGraph.nodes().length") == len(data["nodes"])
        for layout in ["fcose", "breadthfirst", "cose", "grid", "dagre"]:
            browser.execute_script(
                f"var s = document.getElementById('-k-graph-layout'); s.value = '{layout}'; s.dispatchEvent(new Event('change'));")
        browser.execute_script("location.hash = '#reading'; window.korvaneGraph.fit(undefined, 30);")
        browser.save_screenshot(str(BUILD / "doc-page.png"))  # the picture in docs/ is one of these

        browser.execute_script("var s = document.getElementById('-k-graph-scope'); s.value = 'neighborhood';"
                               "s.dispatchEvent(new Event('change'));")
        assert browser.execute_script("return localStorage.getItem('korvane-graph-scope')") == "neighborhood"
        neighbours = browser.execute_script("return window.korvaneGraph.nodes().map(function (n) { return n.id(); })")
        assert sorted(neighbours) == ["bad-input", "dec-integers", "overview", "reading", "term-entry"]
        assert script_errors(browser) == []
    finally:
        server.shutdown()


# Ids that the page itself once used for its own parts, and the ones it uses now.
PAGE_WORDS = ["korvane-graph-data", "graph-panel", "graph-scope", "graph-layout", "graph-filter", "graph-toggle",
              "graph-canvas", "graph-message", "search", "search-results", "nav", "main", "sidebar", "breadcrumbs",
              "theme-toggle", "hljs-light", "hljs-dark", "glossary", "sources", "artifacts", "other"]
OWN_IDS = ["-k-" + word for word in ["graph-data", "graph-panel", "graph-divider", "graph-scope", "graph-layout",
                                     "graph-filter", "graph-fit", "graph-close", "graph-toggle", "graph-canvas",
                                     "graph-message", "search", "search-results", "nav", "nav-toggle", "main",
                                     "sidebar", "breadcrumbs", "theme-toggle", "hljs-light", "hljs-dark", "glossary",
                                     "sources", "artifacts", "other"]]


def test_specification_ids_never_meet_the_pages_own(browser, tmp_path):
    from selenium.webdriver.common.by import By
    ids = PAGE_WORDS + OWN_IDS + ["-s-k-nav"]  # the last as a spec id may be written too
    sections = "".join(f'<pr:section id="{id}"><pr:title>Section {id}</pr:title></pr:section>' for id in ids)
    relations = '<rel:relation type="references" from="-k-nav" to="-k-graph-data"/>'
    render_spec(tmp_path, sections + relations +
                '<trm:term id="t"><trm:name>word</trm:name><trm:definition>d</trm:definition></trm:term>')
    server = open_page(browser, tmp_path, None, "#korvane-graph-data")
    try:
        assert script_errors(browser) == []
        label = "function (a) { return a.firstChild.textContent.trim(); }"
        for id in ids:
            link = browser.execute_script(
                f"var label = {label}, wanted = arguments[0];"
                "return Array.prototype.find.call(document.querySelectorAll('#-k-nav a'),"
                " function (a) { return label(a) === wanted; }).getAttribute('href')", f"Section {id}")
            browser.execute_script("location.hash = arguments[0]", link)
            assert browser.find_element(By.CSS_SELECTOR, ".page.active h1").text.startswith(f"Section {id}"), id
            assert browser.execute_script(f"return ({label})(document.querySelector('#-k-nav a.current'))") \
                == f"Section {id}"
        browser.execute_script("location.hash = '#-k-glossary'")
        assert [dt.text for dt in browser.find_elements(By.CSS_SELECTOR, ".page.active dt")] == ["word"]
        data = json.loads(browser.find_element(By.ID, "-k-graph-data").get_attribute("textContent"))
        assert len(data["nodes"]) == len(ids) + 1 and len(data["edges"]) == 1
        assert len({node["id"] for node in data["nodes"]}) == len(data["nodes"])
        browser.find_element(By.ID, "-k-graph-toggle").click()
        assert browser.find_element(By.ID, "-k-graph-panel").is_displayed()
        assert script_errors(browser) == []
    finally:
        server.shutdown()


def in_view(browser, container, element):
    return browser.execute_script("var c = arguments[0].getBoundingClientRect(), e = arguments[1].getBoundingClientRect();"
                                  "return c.top <= e.top && e.bottom <= c.bottom;", container, element)


def test_small_screens_hide_the_sidebar_and_it_follows_the_current_entry(browser, tmp_path):
    from selenium.webdriver.common.by import By
    sections = "".join(f'<pr:section id="s{i}"><pr:title>Section {i}</pr:title><pr:p>Text {i}.</pr:p></pr:section>'
                       for i in range(80))
    render_spec(tmp_path, sections)
    server = open_page(browser, tmp_path, None, "#s79")
    try:
        # Wide: the sidebar shows, scrolled so that the current entry is in view.
        sidebar = browser.find_element(By.ID, "-k-sidebar")
        current = browser.find_element(By.CSS_SELECTOR, "#-k-nav a.current")
        assert current.text.startswith("Section 79")
        assert in_view(browser, sidebar, current)
        assert not browser.find_element(By.ID, "-k-nav-toggle").is_displayed()

        # Narrow: the sidebar hides behind a button, and the text takes the width.
        browser.set_window_size(500, 800)
        width = browser.execute_script("return window.innerWidth")
        assert browser.find_element(By.TAG_NAME, "main").size["width"] >= width - 40
        assert not sidebar.is_displayed()
        browser.save_screenshot(str(BUILD / "doc-page-narrow.png"))
        toggle = browser.find_element(By.ID, "-k-nav-toggle")
        toggle.click()
        assert sidebar.is_displayed() and toggle.get_attribute("aria-expanded") == "true"
        assert in_view(browser, sidebar, current)
        browser.save_screenshot(str(BUILD / "doc-page-narrow-open.png"))
        browser.find_element(By.CSS_SELECTOR, '#-k-nav a[href="#s3"]').click()
        assert active_page(browser) == "s3"
        assert not sidebar.is_displayed()
        assert script_errors(browser) == []
    finally:
        server.shutdown()


def chain_spec(count):
    """`count` sections, each referring to the next."""
    sections = "".join(f'<pr:section id="s{i}"><pr:title>Section {i}</pr:title></pr:section>' for i in range(count))
    relations = "".join(f'<rel:relation type="references" from="s{i}" to="s{i + 1}"/>' for i in range(count - 1))
    return sections + relations


def open_graph(browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    browser.find_element(By.ID, "-k-graph-toggle").click()
    WebDriverWait(browser, 60).until(lambda b: b.execute_script("return !!window.korvaneGraph"))


def set_select(browser, select, value):
    browser.execute_script(f"var s = document.getElementById('{select}'); s.value = '{value}';"
                           "s.dispatchEvent(new Event('change'));")


# Pixels of the graph drawn in the text colour (labels, and the current node's ring).
DARK_PIXELS = """
var count = 0;
document.querySelectorAll("#-k-graph-canvas canvas").forEach(function (canvas) {
  var data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
  for (var i = 0; i < data.length; i += 4) if (data[i + 3] > 128 && data[i] < 90 && data[i + 1] < 90 && data[i + 2] < 90) count++;
});
return count;"""


def test_large_graph_opens_on_the_neighbourhood_with_fast_layouts(browser, tmp_path):
    from selenium.webdriver.support.ui import WebDriverWait
    modules, reason = npm_libraries()
    if modules is None:
        pytest.skip(reason)
    render_spec(tmp_path, chain_spec(550))
    server = open_page(browser, tmp_path, modules, "#s10")
    try:
        open_graph(browser)
        assert browser.execute_script("return document.getElementById('-k-graph-scope').value") == "neighborhood"
        shown = browser.execute_script("return window.korvaneGraph.nodes().map(function (n) { return n.id(); })")
        assert sorted(shown) == ["s10", "s11", "s9"]
        set_select(browser, "-k-graph-scope", "full")
        assert browser.execute_script("return window.korvaneGraph.nodes().length") == 550
        offered = browser.execute_script("return Array.prototype.filter.call(document.getElementById('-k-graph-layout').options,"
                                         " function (o) { return !o.disabled; }).map(function (o) { return o.value; })")
        assert offered == ["breadthfirst", "grid"]
        assert browser.execute_script("return document.getElementById('-k-graph-layout').value") == "grid"
        # The whole graph is drawn without its labels, too small to read; zoomed in, they are drawn.
        browser.execute_async_script("var done = arguments[arguments.length - 1];"
                                     "requestAnimationFrame(function () { requestAnimationFrame(done); });")
        assert browser.execute_script("return window.korvaneGraph.zoom()") < 0.5
        assert browser.execute_script(DARK_PIXELS) < 200
        browser.execute_script("var cy = window.korvaneGraph;"
                               "cy.zoom({ level: 1.2, position: cy.getElementById('s300').position() });")
        WebDriverWait(browser, 60).until(lambda b: b.execute_script(DARK_PIXELS) > 5000)
        set_select(browser, "-k-graph-scope", "neighborhood")
        assert not browser.execute_script("return document.querySelector('#-k-graph-layout option[value=dagre]').disabled")
        assert script_errors(browser) == []
    finally:
        server.shutdown()
