// Who a commit is by: the options, then the environment, then git's settings,
// each counting only as a complete (name, e-mail) pair.
#pragma once

#include <optional>
#include <string>

#include "cli/error.hpp"
#include "repo/model/object.hpp"

namespace korvane::repo {

cli::Result<korvane_repo::object::Author> resolve_author(const std::optional<std::string>& author,
                                                         const std::optional<std::string>& email);

// `git config KEY` (no shell), its output trimmed; none when git is missing,
// fails, or prints nothing but blanks.
std::optional<std::string> run_git_config(const std::string& key);

}  // namespace korvane::repo
