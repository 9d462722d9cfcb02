/*
 * Prints a schema directory, whole or narrowed to the layers asked for, as text on the console.
 * The directory is settled first, then exported, and output starts only after every check has
 * passed, so a failure prints nothing to the output stream.
 */
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "cli/handlers.hpp"
#include "spec/discovery.hpp"
#include "spec/rnc.hpp"

namespace korvane::cli {

namespace {

// The directory to export: PATH as given, else the nearest one above the current directory.
Result<Path> schema_dir(const Command::Schema& args) {
  // A given path is returned unchecked; the search runs only without one.
  if (args.path) return *args.path;
  std::error_code ec;
  const Path cwd = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(Error(ec.message()).context("cannot determine current directory"));
  auto found = korvane_spec::discovery::find_schema_dir(cwd);
  if (!found) return std::unexpected(Error("no schema directory found (looked for schemas/ and .korvane/schemas/)"));
  return *found;
}

}  // namespace

Outcome run_schema(const Command::Schema& args, Console& console) {
  auto dir = schema_dir(args);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto schema = with_context(args.layer.empty() ? korvane_spec::rnc::export_rnc(*dir)
                                                : korvane_spec::rnc::export_rnc_filtered(*dir, args.layer),
                             "schema export failed");
  if (!schema) return std::unexpected(std::move(schema.error()));
  // An empty result is an error only under a filter: the names given matched nothing. An
  // unfiltered export without layers is still printed.
  if (!args.layer.empty() && schema->layers.empty())
    return std::unexpected(Error(fmt::format("no layer matched --layer {}", fmt::join(args.layer, ", "))));
  console.out << korvane_xml::rnc::model::display(*schema);
  return ExitStatus::Success;
}

}  // namespace korvane::cli
