"""Opening the documentation page's graph on large specifications, in headless Chromium.

For chains of 550 and 4,400 sections (each referring to the next), measures the time
from the graph button to a drawn graph (neighbourhood scope, which large graphs open
in), then the whole graph with the grid and the top-down layouts (each until drawn), against the same
steps on a 10-section chain. Needs chromium, chromium-driver, python3-selenium, Java
and the npm packages of the page's libraries (fetched as the browser test does).

Run: KORVANE_BUILD_DIR=build /usr/bin/python3 bench/doc_graph.py
"""
import pathlib
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
import test_browser as page  # noqa: E402


# Waits until the browser has drawn two more frames: the graph is drawn on animation frames.
DRAWN = ("var done = arguments[arguments.length - 1];"
         "requestAnimationFrame(function () { requestAnimationFrame(function () { done(); }); });")


def timed(browser, script):
    start = time.perf_counter()
    browser.execute_script(script)
    browser.execute_async_script(DRAWN)
    return time.perf_counter() - start


def measure(browser, modules, count):
    with tempfile.TemporaryDirectory() as directory:
        work = pathlib.Path(directory)
        page.render_spec(work, page.chain_spec(count))
        server = page.open_page(browser, work, modules, "#s1")
        try:
            start = time.perf_counter()
            page.open_graph(browser)
            browser.execute_async_script(DRAWN)
            opened = time.perf_counter() - start
            full = {}
            for layout in ["grid", "breadthfirst"]:
                full[layout] = timed(browser, "var l = document.getElementById('-k-graph-layout'); l.value = '" + layout + "';"
                                     "var s = document.getElementById('-k-graph-scope'); s.value = 'full';"
                                     "s.dispatchEvent(new Event('change'));")
                browser.execute_script("var s = document.getElementById('-k-graph-scope'); s.value = 'neighborhood';"
                                       "s.dispatchEvent(new Event('change'));")
            return opened, full
        finally:
            server.shutdown()


def main():
    modules, reason = page.npm_libraries()
    if modules is None:
        sys.exit(reason)
    browser = next(page.browser.__wrapped__())
    browser.set_script_timeout(600)
    try:
        base_open, base_full = measure(browser, modules, 10)
        print(f"{'sections':>8} {'open (s)':>9} {'ratio':>6} {'full grid (s)':>14} {'ratio':>6} {'full top-down (s)':>18} {'ratio':>6}")
        for count in [10, 550, 4400]:
            opened, full = measure(browser, modules, count)
            print(f"{count:>8} {opened:>9.2f} {opened / base_open:>6.1f} {full['grid']:>14.2f} {full['grid'] / base_full['grid']:>6.1f}"
                  f" {full['breadthfirst']:>18.2f} {full['breadthfirst'] / base_full['breadthfirst']:>6.1f}")
    finally:
        browser.quit()


if __name__ == "__main__":
    main()
