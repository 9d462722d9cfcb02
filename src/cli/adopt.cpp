// The adopt command: fresh adoption, the freshness report and the update.
#include "cli/adopt.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cli/files.hpp"
#include "cli/handlers.hpp"
#include "spec/path.hpp"
#include "spec/text.hpp"

namespace korvane::adopt {

namespace {

namespace path = korvane_spec::path;
using cli::Error;
using cli::Result;

// Relative to the project root. It serves both as a path below the root and as the printed prefix
// of schema items, so the two stay in step.
constexpr std::string_view kSchemaDir = ".korvane/schemas";
constexpr std::string_view kCatalog = "catalog.xml";
constexpr std::string_view kPostprocess = "postprocess.xslt";
// The leading space belongs to the value: freshness() appends it to the agent file's name, and
// update() recognises the item by this ending.
constexpr std::string_view kInstructions = " instructions";
// Prefix of the skill items' names. update() and adopt_existing() tell skills from other items by
// it, so freshness() has to build those names with it.
constexpr std::string_view kSkillsDir = ".claude/skills/";

Error os_error(const std::error_code& ec, std::string context) { return Error(ec.message()).context(std::move(context)); }

// With an empty name this yields ".korvane/schemas/", which update() uses as the prefix to test
// for and cut off.
std::string schema_item(std::string_view file) { return fmt::format("{}/{}", kSchemaDir, file); }

// A directory that cannot be opened counts as holding no schema. The iterator is advanced by hand
// because a range-based for would throw on a read error; increment(ec) turns into the end iterator
// instead, and the search ends with false.
bool has_schema_file(const Path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (path::extension(it->path()) == "xsd") return true;
  }
  return false;
}

// Looks for the opening marker alone, so a file whose closing marker was deleted still counts as
// adopted; agent_status() then reports its instructions as missing.
bool holds_marker(const Path& file) {
  const auto text = cli::files::read_utf8(file);
  return text && text->find(kOpenMarker) != std::string::npos;
}

// One trace is enough: a schema directory with at least one .xsd file, or the opening marker in
// either agent file. A schema directory holding just catalog.xml does not count.
bool is_adopted(const Path& root) {
  return (path::is_directory(root / kSchemaDir) && has_schema_file(root / kSchemaDir)) ||
         holds_marker(root / "CLAUDE.md") || holds_marker(root / "AGENTS.md");
}

// Succeeds when the directory is already there, so both a fresh adoption and an update can call
// it.
Result<void> create_schema_dir(const Path& root) {
  std::error_code ec;
  std::filesystem::create_directories(root / kSchemaDir, ec);
  if (ec) return std::unexpected(os_error(ec, "failed to create .korvane/schemas/"));
  return {};
}

Result<void> write_planted(const Path& file, std::string_view text, std::string context) {
  if (auto written = cli::files::replace(file, text); !written) return std::unexpected(os_error(written.error(), std::move(context)));
  return {};
}

// Stops at the first file that cannot be written and leaves the ones before it in place. The
// directory has to be made first, since the files are written straight into it.
Result<void> plant_schemas(const Path& root, std::ostream& out) {
  if (auto made = create_schema_dir(root); !made) return made;
  const Path dir = root / kSchemaDir;
  for (const auto& schema : builtin_schemas()) {
    if (auto written = write_planted(dir / schema.name, schema.text, fmt::format("failed to write {}", schema.name)); !written)
      return written;
  }
  for (const std::string_view name : {kCatalog, kPostprocess}) {
    if (auto written = write_planted(dir / name, builtin_file(name), fmt::format("failed to write {}", name)); !written)
      return written;
  }
  out << fmt::format("  planted: {}/ ({} XSD + catalog.xml + postprocess.xslt)\n", kSchemaDir, builtin_schemas().size());
  return {};
}

Result<void> plant_starter(const Path& root, std::ostream& out) {
  std::error_code ec;
  // The link itself is examined, so even a dangling "korvane" link counts as existing and is left
  // alone. If the status cannot be read, control falls through and create_directories has to cope
  // with the path.
  if (std::filesystem::symlink_status(root / "korvane", ec).type() != std::filesystem::file_type::not_found && !ec) {
    out << "  skipped: korvane/ already exists\n";
    return {};
  }
  const std::string project = project_name(root);
  const Path dir = root / "korvane" / project;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error(ec, "failed to create spec directory"));
  // The project name goes into XML here, hence fill_xml_template and not the plain fill used for
  // skills.
  for (const std::string_view name : {std::string_view("index.xml"), std::string_view("revision.xml")}) {
    if (auto written = write_planted(dir / name, fill_xml_template(builtin_file(name), project),
                                     fmt::format("failed to write {}", name));
        !written)
      return written;
  }
  out << fmt::format("  created: korvane/{}/index.xml\n  created: korvane/{}/revision.xml\n", project, project);
  return {};
}

// Each step returns its error at once and nothing is rolled back. The skills come last, so
// declining them leaves an otherwise complete adoption.
Result<void> adopt_fresh(const Path& root, const cli::Command::Adopt& args, cli::Console& console) {
  // Must come before the first planted file: an AGENTS.md that cannot be used then stops the run
  // while the project still has no schemas or starter. amend_agent_file() would find the same
  // problem, but too late for that.
  if (auto checked = check_agent_file(root); !checked) return checked;
  console.out << fmt::format("korvane: adopting project at {}\n", path::display(root));
  if (auto planted = plant_schemas(root, console.out); !planted) return planted;
  if (auto started = plant_starter(root, console.out); !started) return started;
  if (auto amended = amend_agent_file(root, console.out); !amended) return amended;
  if (should_generate_skills(args.skills, console)) {
    if (auto planted = plant_skills(root, console.out); !planted) return planted;
  }
  console.out << "\nkorvane: adoption complete\n";
  return {};
}

// Compares the whole content exactly, so one changed byte makes a file outdated. A file whose
// status cannot be read is missing, while one that exists but cannot be read as a regular file is
// outdated; both count as stale.
FreshnessStatus file_status(const Path& file, std::string_view expected) {
  std::error_code ec;
  if (std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found || ec)
    return FreshnessStatus::Missing;
  const auto text = cli::files::read_regular(file);
  return text && *text == expected ? FreshnessStatus::Current : FreshnessStatus::Outdated;
}

FreshnessStatus agent_status(const Path& root) {
  const auto agent = find_agent_file(root);
  if (!agent) return FreshnessStatus::Missing;
  // Without a complete pair of markers there is no block to compare, so the status is missing even
  // though the agent file exists.
  const auto marked = marked_text(agent->text);
  if (!marked) return FreshnessStatus::Missing;
  const std::string workflow = extract_from_guidance("agent-workflow-instructions").value_or("");
  // Both sides are trimmed, so blank lines added or lost next to the markers do not make the block
  // outdated.
  return korvane_spec::text::trim(*marked) == korvane_spec::text::trim(workflow) ? FreshnessStatus::Current
                                                                                 : FreshnessStatus::Outdated;
}

// Builds the list that is printed and that update() later works from. The names are more than
// labels: update() picks the action for an item from its prefix or suffix, so a new kind of item
// needs a matching branch there.
std::vector<FreshnessItem> freshness(const Path& root) {
  std::vector<FreshnessItem> items;
  for (const auto& schema : builtin_schemas())
    items.push_back({schema_item(schema.name), file_status(root / kSchemaDir / schema.name, schema.text)});
  for (const std::string_view name : {kCatalog, kPostprocess})
    items.push_back({schema_item(name), file_status(root / kSchemaDir / name, builtin_file(name))});
  // When neither file exists the item is named after AGENTS.md, the one amend_agent_file() would
  // create.
  const std::string agent = path::is_regular_file(root / "CLAUDE.md") ? "CLAUDE.md" : "AGENTS.md";
  items.push_back({agent + std::string(kInstructions), agent_status(root)});
  const std::string project = project_name(root);
  for (const std::string& id : discover_skills()) {
    const std::string name = skill_name(id);
    // The expected text is filled with the project name just as plant_skills() does it; compared
    // with the raw template, a planted skill that contains the placeholder would look outdated.
    const std::string expected = fill_project_name(extract_from_guidance(id).value_or(""), project);
    items.push_back({fmt::format("{}{}/SKILL.md", kSkillsDir, name),
                     file_status(root / ".claude" / "skills" / name / "SKILL.md", expected)});
  }
  return items;
}

// The built-in text and the failure context of a planted file, by its item name.
std::pair<std::string_view, std::string> planted_source(std::string_view file) {
  for (const auto& schema : builtin_schemas()) {
    if (schema.name == file) return {schema.text, fmt::format("failed to update {}", file)};
  }
  // A name that is no schema has to be one of the other built-in files, which for schema items
  // means the catalog or the postprocess stylesheet.
  return {builtin_file(file), fmt::format("failed to update {}", file)};
}

// Handles the stale items in list order and stops at the first failure, keeping what was already
// written. Current items are skipped, so their files are not rewritten on their own account.
Result<void> update(const Path& root, const std::vector<FreshnessItem>& items, std::ostream& out) {
  if (auto checked = check_agent_file(root); !checked) return checked;
  out << "korvane: updating outdated components...\n";
  // The directory may be absent, because a marker in an agent file is enough to count as adopted.
  if (auto made = create_schema_dir(root); !made) return made;
  const std::string schema_prefix = schema_item("");
  for (const FreshnessItem& item : items) {
    if (!item.stale()) continue;
    if (item.name.ends_with(kInstructions)) {
      if (auto amended = amend_agent_file(root, out); !amended) return amended;
    } else if (item.name.starts_with(kSkillsDir)) {
      if (auto planted = plant_skills(root, out); !planted) return planted;
    } else if (item.name.starts_with(schema_prefix)) {
      // Cuts the 17 characters of ".korvane/schemas/", so ".korvane/schemas/catalog.xml" becomes
      // "catalog.xml".
      const std::string file = item.name.substr(schema_prefix.size());
      auto [text, context] = planted_source(file);
      if (auto written = write_planted(root / kSchemaDir / file, text, std::move(context)); !written) return written;
      out << fmt::format("  updated: {}\n", item.name);
    }
  }
  out << "korvane: update complete\n";
  return {};
}

// Prints the report first, then decides. Without --update the result is an error whether or not
// something is stale, except when --skills is given and a skill is stale.
Result<void> adopt_existing(const Path& root, const cli::Command::Adopt& args, cli::Console& console) {
  console.out << "korvane: project already adopted, checking freshness...\n";
  const std::vector<FreshnessItem> items = freshness(root);
  for (const FreshnessItem& item : items) console.out << fmt::format("  {}: {}\n", item.name, status_text(item.status));
  console.out << "\n";
  const bool any_stale = std::ranges::any_of(items, &FreshnessItem::stale);
  if (!any_stale) {
    if (!args.update) return std::unexpected(Error("project already adopted and everything is current"));
    console.out << "korvane: everything is current\n";
    return {};
  }
  if (args.update) return update(root, items, console.out);
  // --skills alone may repair skills but nothing else; if just a schema is stale, the run ends
  // with the advice to use --update.
  const bool stale_skill = std::ranges::any_of(items, [](const FreshnessItem& item) {
    return item.stale() && item.name.starts_with(kSkillsDir);
  });
  if (args.skills && stale_skill) return plant_skills(root, console.out);
  return std::unexpected(Error("project already adopted; run with --update to update outdated components"));
}

// Every file that adopt writes, so that temporary files a killed run left beside
// them can be removed.
std::vector<Path> written_files(const Path& root) {
  // Both agent files are listed because either may be the one amended. A newly planted file needs
  // an entry here, or its leftovers stay behind.
  std::vector<Path> files{root / "AGENTS.md", root / "CLAUDE.md"};
  for (const auto& schema : builtin_schemas()) files.push_back(root / kSchemaDir / schema.name);
  for (const std::string_view name : {kCatalog, kPostprocess}) files.push_back(root / kSchemaDir / name);
  const Path starter = root / "korvane" / project_name(root);
  files.push_back(starter / "index.xml");
  files.push_back(starter / "revision.xml");
  for (const std::string& id : discover_skills())
    files.push_back(root / ".claude" / "skills" / skill_name(id) / "SKILL.md");
  return files;
}

}  // namespace

std::string_view status_text(FreshnessStatus status) {
  switch (status) {
    case FreshnessStatus::Current: return "current";
    case FreshnessStatus::Outdated: return "outdated";
    case FreshnessStatus::Missing: return "missing";
  }
  // Reached only by a value outside the enumerators.
  return "missing";
}

cli::Outcome adopt(const cli::Command::Adopt& args, cli::Console& console) {
  std::error_code ec;
  // Resolves links and relative paths, and fails if the target does not exist. project_name()
  // depends on it: "." run inside /work/shop becomes /work/shop, which gives the name "shop".
  const auto root = std::filesystem::canonical(args.path, ec);
  if (ec) return std::unexpected(os_error(ec, fmt::format("target path does not exist: {}", path::display(args.path))));
  // Runs on every adopt call, before it is known whether the project is adopted, so a run that
  // ends in "everything is current" cleans up too.
  for (const Path& file : written_files(root)) cli::files::remove_leftovers(file);
  auto done = is_adopted(root) ? adopt_existing(root, args, console) : adopt_fresh(root, args, console);
  if (!done) return std::unexpected(std::move(done.error()));
  return cli::ExitStatus::Success;
}

}  // namespace korvane::adopt
