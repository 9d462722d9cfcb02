// The agent skills of the guidance document, planted under .claude/skills.
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "cli/adopt.hpp"
#include "cli/files.hpp"
#include "spec/text.hpp"

namespace korvane::adopt {

namespace {

constexpr std::string_view kSkillPrefix = "skill-";
constexpr std::string_view kQuestion = "Generate Claude Code skills? [Y/n] ";

}  // namespace

std::string skill_name(std::string_view id) {
  // "skill-notes" becomes "notes"; an id without the prefix is returned unchanged.
  return std::string(id.starts_with(kSkillPrefix) ? id.substr(kSkillPrefix.size()) : id);
}

// Rewrites the whole set, including skills that are already current, and stops at the first
// failure with the earlier ones left in place.
cli::Result<void> plant_skills(const Path& root, std::ostream& out) {
  const std::string project = project_name(root);
  for (const std::string& id : discover_skills()) {
    const auto text = extract_from_guidance(id);
    // The id comes from the node's start alone, so this happens when no complete CDATA section
    // follows it.
    if (!text) return std::unexpected(cli::Error(fmt::format("skill content not found for {}", id)));
    const std::string name = skill_name(id);
    const Path dir = root / ".claude" / "skills" / name;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(cli::Error(ec.message()).context(fmt::format("failed to create .claude/skills/{}/", name)));
    if (auto written = cli::files::replace(dir / "SKILL.md", fill_project_name(*text, project)); !written)
      return std::unexpected(cli::Error(written.error().message()).context("failed to write SKILL.md"));
    out << fmt::format("  created: .claude/skills/{}/SKILL.md\n", name);
  }
  return {};
}

bool ask_skills(cli::Console& console) {
  // Flushed explicitly because the question does not end in a newline.
  console.err << kQuestion << std::flush;
  std::string line;
  // End of input is not a failure: with nothing typed the line stays empty, which counts as yes,
  // just like pressing Enter. Other read errors mean no.
  if (!std::getline(console.in, line) && !console.in.eof()) return false;
  std::string answer(korvane_spec::text::trim(line));
  // Taken as unsigned char because tolower is undefined for negative values other than EOF, which
  // a plain char can hold for non-ASCII bytes.
  std::ranges::transform(answer, answer.begin(), [](unsigned char c) { return std::tolower(c); });
  return answer.empty() || answer == "y" || answer == "yes";
}

bool should_generate_skills(bool skills, cli::Console& console) {
  if (skills) return true;
  // The question appears on standard error and the answer comes from standard input, so both must
  // be terminals; a script is not held up and gets no skills unless it passes --skills.
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDERR_FILENO) == 0) return false;
  return ask_skills(console);
}

}  // namespace korvane::adopt
