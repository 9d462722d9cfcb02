// The built-in guidance document and the texts taken out of it.
#include <algorithm>

#include "cli/adopt.hpp"
#include "cli/doc.hpp"
#include "spec/path.hpp"

namespace korvane::adopt {

namespace {

constexpr std::string_view kGuidance = "guidance.xml";
constexpr std::string_view kWorkflowRef = "agent-workflow-instructions";
// Nodes are found by comparing text, not by parsing XML: the ref attribute has to come first,
// after a single space and in double quotes.
constexpr std::string_view kNodeStart = "<llm:node ref=\"";
// Begins with kNodeStart, which lets discover_skill_ids() use that constant's length to reach the
// value.
constexpr std::string_view kSkillStart = "<llm:node ref=\"skill-";
constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";

// `text` with every placeholder replaced by `replacement(position of the placeholder)`.
template <typename Replacement>
std::string fill(std::string_view text, const Replacement& replacement) {
  std::string filled;
  std::size_t from = 0;
  for (std::size_t at = text.find(kProjectPlaceholder); at != std::string_view::npos;
       at = text.find(kProjectPlaceholder, from)) {
    // The position passed on refers to the source text, not to the filled one, as inside_comment()
    // needs. The search goes on in the source too, so a name that itself contains the placeholder
    // is not expanded again.
    filled.append(text.substr(from, at - from)).append(replacement(at));
    from = at + kProjectPlaceholder.size();
  }
  return filled.append(text.substr(from));
}

// Compares the nearest comment start and end at or before `at`. In "<!-- a --> x" the start is at
// 0 and the end at 7, so position 11 is outside; without the end it would be inside.
bool inside_comment(std::string_view text, std::size_t at) {
  const std::size_t open = text.rfind("<!--", at);
  const std::size_t close = text.rfind("-->", at);
  return open != std::string_view::npos && (close == std::string_view::npos || close < open);
}

}  // namespace

std::string_view builtin_file(std::string_view name) {
  const auto files = builtin_files();
  const auto found = std::ranges::find(files, name, &cli::EmbeddedFile::name);
  // An unknown name gives an empty text rather than an error, so a misspelt one would go unnoticed
  // here.
  return found == files.end() ? std::string_view() : found->text;
}

std::string project_name(const Path& root) {
  if (!korvane_spec::path::file_name(root)) return "project";
  return korvane_spec::path::display(root.filename());
}

// Puts the name in unescaped, which suits the Markdown skills but not XML.
std::string fill_project_name(std::string_view text, std::string_view name) {
  return fill(text, [&](std::size_t) { return name; });
}

std::string fill_xml_template(std::string_view text, std::string_view name) {
  std::string in_comment(name);
  // The search resumes at the dash just handled, so longer runs are split completely: "a---b"
  // becomes "a- --b" and then "a- - -b".
  for (std::size_t at = in_comment.find("--"); at != std::string::npos; at = in_comment.find("--", at))
    in_comment.insert(at + 1, " ");
  const std::string in_markup = doc::xml_escape(name);
  // The explicit return type hands out views instead of copying a string per placeholder; both
  // strings live until fill() returns.
  return fill(text, [&](std::size_t at) -> std::string_view { return inside_comment(text, at) ? in_comment : in_markup; });
}

std::optional<std::string> extract_node(std::string_view guidance, std::string_view ref) {
  // The closing quote is part of the search text, so "skill-a" does not match a node called
  // "skill-ab".
  const std::string start = std::string(kNodeStart) + std::string(ref) + "\"";
  const std::size_t node = guidance.find(start);
  if (node == std::string_view::npos) return std::nullopt;
  // Takes the first CDATA section after the node's start, so a node's text has to stand in a
  // section of its own.
  const std::size_t open = guidance.find(kCdataOpen, node);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t text_start = open + kCdataOpen.size();
  const std::size_t close = guidance.find(kCdataClose, text_start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view text = guidance.substr(text_start, close - text_start);
  if (text.starts_with('\n')) text.remove_prefix(1);
  return std::string(text);
}

std::optional<std::string> extract_from_guidance(std::string_view ref) {
  return extract_node(builtin_file(kGuidance), ref);
}

// Keeps duplicates. An id includes its "skill-" prefix, because extract_node() needs the full ref
// to find the text again.
std::vector<std::string> discover_skill_ids(std::string_view guidance) {
  std::vector<std::string> ids;
  constexpr std::size_t kRefOffset = kNodeStart.size();
  for (std::size_t at = guidance.find(kSkillStart); at != std::string_view::npos;) {
    // kNodeStart is 15 characters long, so for a match at 100 the value starts at 115, at the "s"
    // of "skill-".
    const std::size_t value = at + kRefOffset;
    const std::size_t quote = guidance.find('"', value);
    if (quote == std::string_view::npos) break;
    ids.emplace_back(guidance.substr(value, quote - value));
    at = guidance.find(kSkillStart, quote + 1);
  }
  return ids;
}

std::vector<std::string> discover_skills() { return discover_skill_ids(builtin_file(kGuidance)); }

std::string workflow_block() {
  // The built-in guidance always holds the workflow node; a test checks it.
  const std::string text = extract_from_guidance(kWorkflowRef).value_or("");
  // No newline is added before the closing marker, so the guidance text must end with one for the
  // marker to get its own line. amend_text() counts on the final newline.
  return std::string(kOpenMarker) + "\n" + text + std::string(kCloseMarker) + "\n";
}

}  // namespace korvane::adopt
