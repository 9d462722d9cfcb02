// HTML documentation: the report added to the combined document, the built-in
// stylesheets that render it, and the inlining of the page's web resources.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/embedded.hpp"
#include "cli/error.hpp"

namespace korvane::doc {

using Path = std::filesystem::path;

// The fifteen documentation stylesheets, main.xslt first.
std::span<const cli::EmbeddedFile> builtin_stylesheets();
// The pinned web resources: "URL digest" lines (src/cli/doc/pins.txt).
std::span<const cli::EmbeddedFile> builtin_pins();

// The documentation report (namespace urn:korvane:doc) over the mappings found by
// a text scan of `files`. Artifact files are read only inside the project (the
// repository root; else the directory holding the spec's korvane/ folder; else the
// parent of the directory holding the spec's top index), never when the file or one
// of its directories there has a hidden name; a mapping naming an existing file
// outside these shows the status "unavailable". Never fails.
std::string build_doc_report(const Path& spec_path, const std::vector<Path>& files,
                             const std::optional<Path>& repo_root);

// The value of the first `name="..."` (else `name='...'`) in `text`, entities kept.
std::optional<std::string> extract_xml_attr(std::string_view text, std::string_view name);
// & < > and " escaped; the apostrophe kept.
std::string xml_escape(std::string_view text);
// Characters XML 1.0 forbids (C0 controls other than tab, line feed and carriage
// return; U+FFFE and U+FFFF) replaced by U+FFFD; other text unchanged.
std::string xml_safe(std::string_view text);
// The language name of a source file by its extension; empty when unknown.
std::string language_for(const Path& artifact);

// The body of a URL, or the error chain of the failure.
using Fetcher = std::function<cli::Result<std::string>(const std::string& url)>;
// The URL with every "&amp;" turned into "&" (the page carries the escaped form).
std::string clean_url(std::string_view url);
// GET over HTTP(S) with libcurl; 4xx and 5xx are failures.
cli::Result<std::string> fetch(const std::string& url);
// The MIME type of a page resource or font, by its extension.
std::string mime_for(std::string_view url);
// The SHA-384 of `bytes` as an integrity value, "sha384-" and Base64.
std::string integrity_of(std::string_view bytes);

// URL -> the integrity value ("sha384-...") its bytes must have.
using Pins = std::map<std::string, std::string, std::less<>>;
// The pins built into the program.
Pins builtin_pin_table();

// Replaces the page's content-delivery stylesheets, scripts (<link> and <script>
// tags) and their fonts by data URIs, each fetched once and accepted only when
// its SHA-384 is the one pinned for its URL; an integrity attribute on the tag
// follows what was inlined. Links and text keep their URLs. Progress lines go to
// `progress`. Fails on an unpinned resource, a digest mismatch, a failed fetch,
// an unclosed attribute or url(.
cli::Result<std::string> inline_all(std::string_view html, const Fetcher& fetcher, std::ostream& progress,
                                    const Pins& pins = builtin_pin_table());

}  // namespace korvane::doc
