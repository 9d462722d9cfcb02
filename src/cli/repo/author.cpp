/*
 * Finds the name and email to record as author. Three sources are tried in turn: the command's
 * arguments, the environment and the git configuration. The first that supplies both halves wins,
 * and with none the caller gets an error listing the choices.
 */
#include "cli/repo/author.hpp"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "xml/process.hpp"
#include "xml/utf8.hpp"

namespace korvane::repo {

namespace {

constexpr std::string_view kNoAuthor =
    "no author found: set --author/--email, KORVANE_AUTHOR_NAME/EMAIL env vars, or git config user.name/user.email";

// Text that is not valid UTF-8 counts as unset. A variable set to the empty string still counts as
// given.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || korvane_xml::utf8::validation_error(value)) return std::nullopt;
  return std::string(value);
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  // Text of nothing but whitespace must leave here, as the length below needs a real first
  // position. For " ab\n" the first is 1 and the last 2, giving length 2.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

// A missing git, a failed run and a blank value all come back as no value, so the caller need not
// tell them apart. Trimming removes the newline that git prints after the value.
std::optional<std::string> run_git_config(const std::string& key) {
  const auto git = korvane_xml::process::find_in_path("git");
  if (!git) return std::nullopt;
  const std::vector<std::string> args = {"config", key};
  const auto output = korvane_xml::process::run(*git, args);
  if (!output || !output->success()) return std::nullopt;
  const std::string text = korvane_xml::utf8::decode_lossy(output->stdout_bytes);
  const std::string_view value = trim(text);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

cli::Result<korvane_repo::object::Author> resolve_author(const std::optional<std::string>& author,
                                                         const std::optional<std::string>& email) {
  // Halves from different sources are never combined: a name given without an email is dropped,
  // and the next source must supply both. Git is started only when the first two sources fall
  // short.
  if (author && email) return korvane_repo::object::Author{*author, *email};
  const auto env_name = env("KORVANE_AUTHOR_NAME");
  const auto env_email = env("KORVANE_AUTHOR_EMAIL");
  if (env_name && env_email) return korvane_repo::object::Author{*env_name, *env_email};
  const auto git_name = run_git_config("user.name");
  const auto git_email = run_git_config("user.email");
  if (git_name && git_email) return korvane_repo::object::Author{*git_name, *git_email};
  return std::unexpected(cli::Error(std::string(kNoAuthor)));
}

}  // namespace korvane::repo
