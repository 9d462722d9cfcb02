/*
 * Checks the inliner that replaces a page's stylesheets, fonts and scripts by data: URIs. A
 * Fixture serves bytes from a map by URL, takes the pins from those same bytes and hands both to
 * inline_all, so no network is needed. Tests change the bodies or the pins after the Fixture is
 * built to make the two disagree, and read the request counts and progress text to see what was
 * fetched and in which order. The last two tests leave the Fixture aside and check the URL helpers
 * and the digests in the built-in stylesheets.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "cli/doc.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane::doc::inline_all;
using korvane::doc::integrity_of;
using korvane::doc::Pins;

// The stylesheet body names its font as ./files/face.woff2, so kFont has to equal that path
// resolved against the directory of kCss.
const std::string kCss = "https://cdn.example/npm/face@1/latin.css";
const std::string kFont = "https://cdn.example/npm/face@1/files/face.woff2";
const std::string kScript = "https://cdn.example/npm/lib@2/lib.min.js";

// Serves fixture bytes by URL and counts the requests.
struct FixtureFetcher {
  std::map<std::string, std::string> bodies;
  std::map<std::string, int> requests;
  // The closure holds this, so the FixtureFetcher must outlive the returned fetcher and must not
  // move meanwhile.
  korvane::doc::Fetcher fetcher() {
    return [this](const std::string& url) -> korvane::cli::Result<std::string> {
      // Counted before the lookup, so a request that ends in 404 leaves an entry too, and an empty
      // map means nothing was asked for.
      ++requests[url];
      const auto body = bodies.find(url);
      if (body == bodies.end()) return std::unexpected(korvane::cli::Error("404").context("HTTP error for " + url));
      return body->second;
    };
  }
};

struct Fixture {
  FixtureFetcher server;
  Pins pins;
  Fixture() {
    // The font bytes contain a NUL, so that string gets an explicit length of 6; built from the
    // literal alone it would end after wOF2.
    server.bodies = {{kCss, "@font-face { src: url(./files/face.woff2) format('woff2'); }"},
                     {kFont, std::string("wOF2\0\x01", 6)},
                     {kScript, "window.lib = 1;"}};
    // The pins are computed once, here. A body replaced later keeps its old pin, which is how the
    // failing cases get their mismatch.
    for (const auto& [url, body] : server.bodies) pins[url] = integrity_of(body);
  }
  korvane::cli::Result<std::string> run(std::string_view html, std::ostream& progress) {
    return inline_all(html, server.fetcher(), progress, pins);
  }
};

TEST(DocInline, IntegrityIsSha384InBase64) {
  // A SHA-384 digest has 48 bytes, which makes exactly 64 base64 characters and no padding.
  EXPECT_EQ(integrity_of("abc"), "sha384-ywB1P0WjXou1oD1pmsZQBycsMqsO3tFjGotgWkP/W+2AhgcroefMI1i67KE0yCWn");
}

TEST(DocInline, PinnedResourcesAreInlinedOnce) {
  Fixture f;
  const std::string html =
      "<link rel=\"preconnect\" href=\"https://cdn.example\">\n"
      "<link rel=\"stylesheet\" href=\"" + kCss + "\" integrity=\"" + f.pins[kCss] + "\" crossorigin=\"anonymous\">\n"
      "<script src=\"" + kScript + "\" integrity=\"" + f.pins[kScript] + "\"></script>\n"
      "<script src=\"" + kScript + "\"></script>\n"
      "<a href=\"https://example.org/page?a=1&amp;b=2\">home</a> https-skip://kept\n";
  std::ostringstream progress;
  const auto result = f.run(html, progress);
  ASSERT_TRUE(result) << result.error().display();
  // A stylesheet is reported before the font it refers to, and the script appears once although
  // two tags name it.
  EXPECT_EQ(progress.str(), "  inlining " + kCss + "\n  inlining font " + kFont + "\n  inlining " + kScript + "\n");
  EXPECT_EQ(f.server.requests[kScript], 1);
  EXPECT_EQ(result->find("preconnect"), std::string::npos);
  EXPECT_EQ(result->find("cdn.example"), std::string::npos) << *result;
  EXPECT_NE(result->find("<a href=\"https://example.org/page?a=1&amp;b=2\">home</a> https://kept"), std::string::npos);

  const std::string script_uri = "data:text/javascript;base64,d2luZG93LmxpYiA9IDE7";
  // The script goes in byte for byte, so its tag can keep the pinned digest; the stylesheet is
  // rewritten and needs a new one.
  EXPECT_NE(result->find("<script src=\"" + script_uri + "\" integrity=\"" + f.pins[kScript] + "\">"), std::string::npos)
      << *result;
  // The stylesheet now holds its font; its integrity attribute describes what was inlined.
  const std::string css = "@font-face { src: url(data:font/woff2;base64,d09GMgAB) format('woff2'); }";
  EXPECT_NE(result->find("integrity=\"" + integrity_of(css) + "\""), std::string::npos) << *result;
  EXPECT_EQ(result->find(f.pins[kCss]), std::string::npos);
}

// Only the page's own stylesheets and scripts are resources: a link in the content,
// or a tag shown as text, keeps its URL and is not fetched, pinned or not.
TEST(DocInline, LinksAndTextKeepTheirUrls) {
  Fixture f;
  const std::string content =
      "<a href=\"https://cdn.example/npm/other@1/guide.pdf\">guide</a> <a href=\"" + kScript + "\">lib</a>\n"
      "<pre><code>&lt;script src=\"https://cdn.example/x.js\"&gt;&lt;/script&gt;</code></pre>\n"
      // A tag written inside an attribute value of the content is no tag of the page.
      "<a class=\"term-ref\" href=\"#t\" title=\"<script \">src=\"https://cdn.example/npm/other@1/y.js\"</a>\n"
      "<a title=\"<link \" href=\"https://cdn.example/npm/other@1/z.css\">z</a>\n"
      "<!-- <script src=\"https://cdn.example/npm/other@1/c.js\"></script> -->";
  std::ostringstream progress;
  const auto result = f.run("<script src=\"" + kScript + "\"></script>\n" + content, progress);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, "<script src=\"data:text/javascript;base64,d2luZG93LmxpYiA9IDE7\"></script>\n" + content);
  // Comparing the whole map also rules out failed requests for the other URLs, since the fetcher
  // counts those as well.
  EXPECT_EQ(f.server.requests, (std::map<std::string, int>{{kScript, 1}}));
}

TEST(DocInline, TamperedOrUnpinnedResourcesFail) {
  {
    Fixture f;
    f.server.bodies[kScript] = "window.lib = 'evil';";
    std::ostringstream progress;
    const auto result = f.run("<script src=\"" + kScript + "\"></script>", progress);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "integrity check failed for " + kScript + ": expected " + f.pins[kScript] +
                                            ", got " + integrity_of("window.lib = 'evil';"));
  }
  {
    Fixture f;
    f.server.bodies[kFont] = "not the font";
    std::ostringstream progress;
    // The stylesheet passes its own pin here; the error comes from the font found inside it, so
    // nested resources are checked too.
    const auto result = f.run("<link href=\"" + kCss + "\">", progress);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().display().starts_with("integrity check failed for " + kFont)) << result.error().display();
  }
  {
    Fixture f;
    std::ostringstream progress;
    const auto result = f.run("<script src=\"https://cdn.example/npm/other@1/x.js\"></script>", progress);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "no pinned digest for https://cdn.example/npm/other@1/x.js");
    EXPECT_TRUE(f.server.requests.empty());  // nothing unpinned is even fetched
  }
  {
    Fixture f;
    // The URL needs a pin to get as far as the fetcher. No body is served for it, so the digest is
    // not compared.
    f.pins["https://cdn.example/gone.js"] = integrity_of("");
    std::ostringstream progress;
    const auto result = f.run("<script src=\"https://cdn.example/gone.js\"></script>", progress);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "HTTP error for https://cdn.example/gone.js: 404");
  }
  {
    Fixture f;
    std::ostringstream progress;
    EXPECT_EQ(f.run("<script src=\"https://cdn.example/x.js></script>", progress).error().display(), "unclosed attribute");
  }
}

TEST(DocInline, MimeTypes) {
  using korvane::doc::mime_for;
  EXPECT_EQ(mime_for("https://cdn.x/a.min.js"), "text/javascript");
  // The query is ignored when the extension is read: ?v=1.js does not turn a .css URL into a
  // script.
  EXPECT_EQ(mime_for("https://cdn.x/a.css?v=1.js"), "text/css");
  EXPECT_EQ(mime_for("https://cdn.x/f.woff2"), "font/woff2");
  EXPECT_EQ(mime_for("https://cdn.x/f.woff"), "font/woff");
  EXPECT_EQ(mime_for("https://cdn.x/f.ttf"), "font/ttf");
  EXPECT_EQ(mime_for("https://fonts.googleapis.com/css2?family=Inter"), "text/css");
  // The dot in v1.2 belongs to a directory, so the last segment has no extension and the fallback
  // type applies.
  EXPECT_EQ(mime_for("https://cdn.x/v1.2/blob"), "application/octet-stream");
  EXPECT_EQ(korvane::doc::clean_url("https://a/b?x=1&amp;y=2"), "https://a/b?x=1&y=2");
}

// Every integrity attribute of the built-in stylesheets is the pin of its URL, and
// every pinned stylesheet or script of the page carries one.
TEST(DocInline, StylesheetsCarryThePinnedDigests) {
  const Pins pins = korvane::doc::builtin_pin_table();
  ASSERT_FALSE(pins.empty());
  std::string main;
  for (const auto& sheet : korvane::doc::builtin_stylesheets()) {
    if (sheet.name == "main.xslt") main = std::string(sheet.text);
  }
  int tags = 0;
  for (std::size_t at = main.find("integrity=\""); at != std::string::npos; at = main.find("integrity=\"", at + 1)) {
    const std::size_t tag = main.rfind('<', at);
    // The tag runs from the last < before the attribute to the next >, which assumes that no
    // attribute value in between holds either character.
    const std::string text = main.substr(tag, main.find('>', at) - tag);
    const auto url = korvane::doc::extract_xml_attr(text, text.starts_with("<script") ? "src" : "href");
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(korvane::doc::extract_xml_attr(text, "integrity"), pins.at(*url)) << *url;
    EXPECT_EQ(korvane::doc::extract_xml_attr(text, "crossorigin"), "anonymous") << *url;
    ++tags;
  }
  // The exact count keeps the loop from passing on an empty or shortened text. Adding or removing
  // a tag with a digest means changing this number.
  EXPECT_EQ(tags, 14);
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
