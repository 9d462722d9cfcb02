/*
 * Runs the spec validation and prints its outcome: structural errors in the spec are a normal
 * result with status Findings, while a validation that fails is returned as an error and prints
 * nothing here.
 */
#include <fmt/format.h>

#include "cli/handlers.hpp"
#include "spec/validate.hpp"

namespace korvane::cli {

Outcome run_validate(const Command::Validate& args, Console& console) {
  auto result = with_context(korvane_spec::validate::validate_spec(args.path), "validation failed");
  if (!result) return std::unexpected(std::move(result.error()));
  console.out << fmt::format("validate: {} ({} files)\n", result->spec_name, result->file_count);
  if (!result->errors.empty()) {
    for (const auto& error : result->errors) console.out << fmt::format("  ERROR: {}\n", error.message);
    return ExitStatus::Findings;
  }
  console.out << "  OK (no structural errors)\n";
  return ExitStatus::Success;
}

}  // namespace korvane::cli
