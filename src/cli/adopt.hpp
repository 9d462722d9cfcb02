// Adoption: plants the layer schemas, a starter specification, the agent workflow
// block and the agent skills into a project, and keeps them up to date.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.hpp"
#include "cli/embedded.hpp"
#include "cli/error.hpp"

namespace korvane::adopt {

using Path = std::filesystem::path;

// The built-in files: the twelve layer schemas in writing order, and the others
// (catalog.xml, postprocess.xslt, index.xml, revision.xml, guidance.xml).
std::span<const cli::EmbeddedFile> builtin_schemas();
std::span<const cli::EmbeddedFile> builtin_files();
// The text of one of builtin_files(); the name must be one of them.
std::string_view builtin_file(std::string_view name);

inline constexpr std::string_view kOpenMarker = "<!-- korvane:adopt -->";
inline constexpr std::string_view kCloseMarker = "<!-- /korvane:adopt -->";
inline constexpr std::string_view kProjectPlaceholder = "{{PROJECT_NAME}}";

enum class FreshnessStatus { Current, Outdated, Missing };
// "current", "outdated" or "missing".
std::string_view status_text(FreshnessStatus status);

struct FreshnessItem {
  std::string name;  // as printed: a planted file's location, or "<agent file> instructions"
  FreshnessStatus status;
  bool stale() const { return status != FreshnessStatus::Current; }
};

// The last component of the canonical root as text, or "project" when it has none.
std::string project_name(const Path& root);
// Every "{{PROJECT_NAME}}" of `text` replaced by `name`.
std::string fill_project_name(std::string_view text, std::string_view name);
// The same for an XML template: the name escaped where it stands in markup, and
// without "--" where it stands in a comment, so that any name keeps the file well-formed.
std::string fill_xml_template(std::string_view text, std::string_view name);

// The character data of the guidance node whose ref is `ref`, without one leading newline.
std::optional<std::string> extract_from_guidance(std::string_view ref);
// The same search over any guidance text.
std::optional<std::string> extract_node(std::string_view guidance, std::string_view ref);
// The skill ids of the guidance document ("skill-..."), in document order.
std::vector<std::string> discover_skills();
std::vector<std::string> discover_skill_ids(std::string_view guidance);
// The workflow text between the two markers, each on a line of its own.
std::string workflow_block();

struct AgentFile {
  Path path;
  std::string text;
};
// CLAUDE.md when it is a regular file readable as UTF-8, else AGENTS.md likewise, else none.
std::optional<AgentFile> find_agent_file(const Path& root);
// Fails when no agent file is found but AGENTS.md exists (unreadable, or not UTF-8:
// the error names the first undecodable byte), so that it is never overwritten.
cli::Result<void> check_agent_file(const Path& root);
// The marked text: from the last opening marker before the first closing marker that
// follows an opening one, to that closing marker (one newline after the opening
// marker left out); none when either is missing.
std::optional<std::string_view> marked_text(std::string_view text);
// `text` with `block` put in: in place of the marked block when both markers stand
// in order, else appended after the text with its trailing white space cut.
std::string amend_text(std::string_view text, std::string_view block);
// Puts the workflow block into the agent file (creating AGENTS.md when there is
// none) and prints one line to `out`.
cli::Result<void> amend_agent_file(const Path& root, std::ostream& out);

// The name of the skill `id` ("skill-NAME"): its directory under .claude/skills.
std::string skill_name(std::string_view id);
// Writes every skill as .claude/skills/<name>/SKILL.md, printing one line per skill.
cli::Result<void> plant_skills(const Path& root, std::ostream& out);
// Whether a fresh adoption plants the skills: --skills, else the user's answer when
// standard input and standard error are terminals.
bool should_generate_skills(bool skills, cli::Console& console);
// Asks the skills question on console.err and reads the answer from console.in.
bool ask_skills(cli::Console& console);

}  // namespace korvane::adopt
