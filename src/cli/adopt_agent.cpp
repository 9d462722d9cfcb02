// The workflow block in the project's agent instruction file.
#include <fmt/format.h>

#include "cli/adopt.hpp"
#include "cli/files.hpp"
#include "spec/path.hpp"
#include "spec/text.hpp"
#include "xml/utf8.hpp"

namespace korvane::adopt {

namespace {

constexpr std::string_view kClaude = "CLAUDE.md";
constexpr std::string_view kAgents = "AGENTS.md";

// Every read failure becomes an empty result, so absent and unreadable look the same here;
// usable_agent_file() tells them apart for AGENTS.md.
std::optional<AgentFile> read_agent_file(const Path& path) {
  auto text = cli::files::read_utf8(path);
  if (!text) return std::nullopt;
  return AgentFile{path, std::move(*text)};
}

// Where the marked block starts and where its closing marker ends.
struct MarkedSpan {
  // Offset of the first character of the opening marker.
  std::size_t open;
  // Offset just past the closing marker, so close_end - open is the length of the block with both
  // markers.
  std::size_t close_end;
};

// The first closing marker after an opening one, opened by the last opening marker
// before it: a stray opening marker earlier in the text stays the user's text.
std::optional<MarkedSpan> find_marked_span(std::string_view text) {
  const std::size_t first_open = text.find(kOpenMarker);
  if (first_open == std::string_view::npos) return std::nullopt;
  // The search starts behind the first opening marker, so a closing marker standing before it is
  // ignored.
  const std::size_t close = text.find(kCloseMarker, first_open + kOpenMarker.size());
  if (close == std::string_view::npos) return std::nullopt;
  // Always finds one, since first_open lies before close. With opening markers at 0 and 40 and a
  // closing one at 100, the span runs from 40 to 123, and the text from 0 to 39 is kept.
  const std::size_t open = text.substr(0, close).rfind(kOpenMarker);
  return MarkedSpan{open, close + kCloseMarker.size()};
}

// trim() cuts both ends, so the leading white space is recovered from the distance between the two
// views: for "  ab \n" the trimmed part starts at 2 and is 2 long, giving "  ab". This relies on
// trim() returning a view into the same text, and the empty case leaves early to avoid that
// arithmetic.
std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = korvane_spec::text::trim(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

cli::Error write_error(const std::error_code& ec, std::string context) {
  return cli::Error(ec.message()).context(std::move(context));
}

std::string not_utf8(std::string_view name, std::size_t offset) {
  return fmt::format("{} is not UTF-8: undecodable byte at offset {}; nothing written", name, offset);
}

// find_agent_file, failing as check_agent_file does.
cli::Result<std::optional<AgentFile>> usable_agent_file(const Path& root) {
  if (auto found = find_agent_file(root)) return found;
  const Path agents = root / kAgents;
  std::error_code ec;
  // An empty result means that AGENTS.md may be created. The link itself is examined, so a
  // dangling link is not taken for absent and goes on to the read below.
  if (std::filesystem::symlink_status(agents, ec).type() == std::filesystem::file_type::not_found) return std::nullopt;
  // Read again as plain bytes to learn why the first attempt failed: a read error, or text that is
  // not UTF-8.
  const auto bytes = cli::files::read_regular(agents);
  if (!bytes) return std::unexpected(write_error(bytes.error(), fmt::format("cannot read {}; nothing written", kAgents)));
  if (const auto offset = korvane_xml::utf8::first_invalid_byte(*bytes))
    return std::unexpected(cli::Error(not_utf8(kAgents, *offset)));
  return std::nullopt;
}

}  // namespace

std::optional<AgentFile> find_agent_file(const Path& root) {
  if (auto claude = read_agent_file(root / kClaude)) return claude;
  return read_agent_file(root / kAgents);
}

// Keeps the error and drops the file, so that callers can refuse before they write anything.
cli::Result<void> check_agent_file(const Path& root) {
  if (auto agent = usable_agent_file(root); !agent) return std::unexpected(std::move(agent.error()));
  return {};
}

// The result points into `text`, which must outlive it.
std::optional<std::string_view> marked_text(std::string_view text) {
  const auto span = find_marked_span(text);
  if (!span) return std::nullopt;
  std::size_t start = span->open + kOpenMarker.size();
  if (start < text.size() && text[start] == '\n') ++start;
  // Ends where the closing marker begins. With the opening marker at 0, a newline at 22 and
  // "abc\n" after it, close_end is 50 and start is 23, so the length is 50 - 23 - 23 = 4.
  return text.substr(start, span->close_end - kCloseMarker.size() - start);
}

std::string amend_text(std::string_view text, std::string_view block) {
  if (const auto span = find_marked_span(text)) {
    std::size_t after = span->close_end;
    // The block brings its own final newline, so the one after the old closing marker is dropped;
    // otherwise each update would add an empty line.
    if (after < text.size() && text[after] == '\n') ++after;
    return std::string(text.substr(0, span->open)).append(block).append(text.substr(after));
  }
  // "Notes\n\n" becomes "Notes\n" followed by the block, so the opening marker starts on a new
  // line.
  return std::string(trim_end(text)).append("\n").append(block);
}

cli::Result<void> amend_agent_file(const Path& root, std::ostream& out) {
  // Reads the file afresh, so the block is put into its present text even if the caller checked it
  // earlier.
  const auto usable = usable_agent_file(root);
  if (!usable) return std::unexpected(usable.error());
  const auto& agent = *usable;
  const std::string block = workflow_block();
  if (!agent) {
    if (auto written = cli::files::replace(root / kAgents, block); !written)
      return std::unexpected(write_error(written.error(), "failed to create AGENTS.md"));
    out << "  created: AGENTS.md\n";
    return {};
  }
  const std::string name = korvane_spec::path::display(agent->path.filename());
  // Decided from the text as read, and it selects the wording of both the failure and the success
  // line.
  const bool replacing = find_marked_span(agent->text).has_value();
  if (auto written = cli::files::replace(agent->path, amend_text(agent->text, block)); !written) {
    return std::unexpected(
        write_error(written.error(), replacing ? "failed to update agent file" : "failed to append to agent file"));
  }
  out << (replacing ? fmt::format("  updated: {} (replaced between markers)\n", name)
                    : fmt::format("  updated: {} (appended workflow)\n", name));
  return {};
}

}  // namespace korvane::adopt
