/*
 * Turns the server's YAML configuration into a ServerConfig and back, and compares or extracts
 * parts of it for reloads. Reading first collects each mapping into a map by key, which catches
 * repeats, then picks out the known fields through small typed helpers. The helpers throw on bad
 * input, and load_config turns those exceptions into error results, so none of the reader's own
 * failures leave as exceptions.
 */
#include "cli/serve/config.hpp"

#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <charconv>

#include "cli/files.hpp"
#include "repo/store/remote/server.hpp"

namespace korvane::serve {

namespace {

// A parse failure with the reader's own kind of message.
struct ParseError {
  std::string message;
};

[[noreturn]] void fail(const YAML::Node& node, const std::string& what) {
  const auto mark = node.Mark();
  if (mark.is_null()) throw ParseError{what};
  throw ParseError{fmt::format("{} at line {} column {}", what, mark.line + 1, mark.column + 1)};
}

// The mapping's entries by key; a repeated key or a non-mapping fails.
std::map<std::string, YAML::Node> entries_of(const YAML::Node& node, const std::string& what) {
  if (!node.IsMap()) fail(node, fmt::format("{}: expected a mapping", what));
  std::map<std::string, YAML::Node> entries;
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) fail(entry.first, fmt::format("{}: expected a string key", what));
    const auto key = entry.first.as<std::string>();
    // emplace keeps the first entry and returns false for a repeat, which is reported at the
    // position of the second key.
    if (!entries.emplace(key, entry.second).second) fail(entry.first, fmt::format("{}: duplicate key `{}`", what, key));
  }
  return entries;
}

std::string text(const YAML::Node& node, const std::string& what) {
  // Any scalar passes, so an unquoted 123 is read as the text "123"; null, sequences and mappings
  // fail.
  if (!node.IsScalar()) fail(node, fmt::format("{}: expected a string", what));
  return node.as<std::string>();
}

std::optional<YAML::Node> find(const std::map<std::string, YAML::Node>& entries, const std::string& key) {
  const auto it = entries.find(key);
  // A key with a null value counts as absent, so "token:" with nothing after it means no token,
  // and a required field written that way is reported as missing.
  if (it == entries.end() || it->second.IsNull()) return std::nullopt;
  return it->second;
}

std::string required_text(const std::map<std::string, YAML::Node>& entries, const std::string& key,
                          const std::string& what) {
  const auto node = find(entries, key);
  if (!node) throw ParseError{fmt::format("{}: missing field `{}`", what, key)};
  return text(*node, fmt::format("{}.{}", what, key));
}

std::optional<std::string> optional_text(const std::map<std::string, YAML::Node>& entries, const std::string& key,
                                         const std::string& what) {
  const auto node = find(entries, key);
  if (!node) return std::nullopt;
  return text(*node, fmt::format("{}.{}", what, key));
}

std::optional<std::uint64_t> optional_count(const std::map<std::string, YAML::Node>& entries, const std::string& key,
                                            const std::string& what) {
  const auto node = find(entries, key);
  if (!node) return std::nullopt;
  const std::string value = text(*node, fmt::format("{}.{}", what, key));
  std::uint64_t count = 0;
  // from_chars stops at the first character that is not a digit, so the end must be compared too:
  // "5000" gives 5000, while "10k" stops at the k and fails. A sign, a value past 64 bits and zero
  // fail as well.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), count);
  if (ec != std::errc() || end != value.data() + value.size() || count == 0)
    fail(*node, fmt::format("{}.{}: expected a positive whole number", what, key));
  return count;
}

LimitsConfig parse_limits(const YAML::Node& node) {
  const auto fields = entries_of(node, "limits");
  // The values follow the order of LimitsConfig's members. All four have the same type, so a
  // swapped pair would still compile.
  return {optional_count(fields, "handshake_timeout_ms", "limits"), optional_count(fields, "idle_timeout_ms", "limits"),
          optional_count(fields, "max_transactions", "limits"), optional_count(fields, "max_pending_bytes", "limits")};
}

ServerConfig parse(const std::string& source) {
  const auto documents = YAML::LoadAll(source);
  // An empty file holds no document and fails here, as does a second one after "---".
  if (documents.size() != 1) throw ParseError{fmt::format("expected one YAML document, found {}", documents.size())};
  const auto top = entries_of(documents.front(), "config");
  ServerConfig config;
  config.listen = required_text(top, "listen", "config");
  // Without users, or with a null value, the list stays empty.
  if (const auto users = find(top, "users")) {
    if (!users->IsSequence()) fail(*users, "users: expected a sequence");
    for (const auto& user : *users) {
      const auto fields = entries_of(user, "users[]");
      config.users.push_back({required_text(fields, "name", "user"), required_text(fields, "token", "user")});
    }
  }
  const auto repos = find(top, "repos");
  // find answers the same for an absent key and a null one, so contains tells them apart: leaving
  // out repos is an error, while a bare "repos:" means none are served.
  if (!repos && !top.contains("repos")) throw ParseError{"config: missing field `repos`"};
  if (repos) {
    for (const auto& [name, node] : entries_of(*repos, "repos")) {
      const auto fields = entries_of(node, "repos." + name);
      config.repos[name] = {required_text(fields, "path", "repos." + name),
                            optional_text(fields, "token", "repos." + name)};
    }
  }
  if (const auto tls = find(top, "tls")) {
    const auto fields = entries_of(*tls, "tls");
    config.tls = TlsConfig{required_text(fields, "cert", "tls"), required_text(fields, "key", "tls")};
  }
  if (const auto limits = find(top, "limits")) config.limits = parse_limits(*limits);
  return config;
}

// Settings the configuration may not hold, though well-formed: a pending
// limit below what a push may hold uncommitted.
cli::Result<void> check_limits(const LimitsConfig& limits) {
  // Only a configured value is compared with the floor, and one equal to it is accepted.
  constexpr auto floor = korvane_repo::store::remote::server::kMinPendingBytes;
  if (limits.max_pending_bytes && *limits.max_pending_bytes < floor)
    return std::unexpected(cli::Error(fmt::format(
        "limits.max_pending_bytes: {} is below the floor of {} bytes, what a push may hold uncommitted",
        *limits.max_pending_bytes, floor)));
  return {};
}

}  // namespace

cli::Result<ServerConfig> load_config(const repo::Path& path) {
  auto source = cli::files::read(path);
  if (!source)
    return std::unexpected(
        cli::Error(source.error().message()).context(fmt::format("failed to read config file {}", path.string())));
  // parse throws both its own ParseError and the library's exceptions, for instance on malformed
  // YAML; both end up under the same context.
  try {
    auto config = parse(*source);
    if (auto sound = check_limits(config.limits); !sound) return std::unexpected(std::move(sound.error()));
    return config;
  } catch (const ParseError& e) {
    return std::unexpected(cli::Error(e.message).context("failed to parse server config YAML"));
  } catch (const YAML::Exception& e) {
    return std::unexpected(cli::Error(e.what()).context("failed to parse server config YAML"));
  }
}

std::string write_config(const ServerConfig& config) {
  YAML::Emitter out;
  out << YAML::BeginMap << YAML::Key << "listen" << YAML::Value << config.listen;
  // users and repos are written even when empty. For repos this is needed, as parse rejects a
  // configuration without the key.
  out << YAML::Key << "users" << YAML::Value << YAML::BeginSeq;
  for (const auto& user : config.users)
    out << YAML::BeginMap << YAML::Key << "name" << YAML::Value << user.name << YAML::Key << "token" << YAML::Value
        << user.token << YAML::EndMap;
  out << YAML::EndSeq << YAML::Key << "repos" << YAML::Value << YAML::BeginMap;
  for (const auto& [name, repo] : config.repos) {
    out << YAML::Key << name << YAML::Value << YAML::BeginMap << YAML::Key << "path" << YAML::Value << repo.path;
    // The key is left out when there is no token, so reading the text back gives an unset one
    // again.
    if (repo.token) out << YAML::Key << "token" << YAML::Value << *repo.token;
    out << YAML::EndMap;
  }
  out << YAML::EndMap;
  if (config.tls)
    out << YAML::Key << "tls" << YAML::Value << YAML::BeginMap << YAML::Key << "cert" << YAML::Value
        << config.tls->cert << YAML::Key << "key" << YAML::Value << config.tls->key << YAML::EndMap;
  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

// Users and repositories are not compared, because a reload applies them to the running server.
std::vector<std::string> start_only_changes(const ServerConfig& running, const ServerConfig& next) {
  std::vector<std::string> changed;
  if (next.listen != running.listen) changed.emplace_back("listen");
  if (next.tls != running.tls) changed.emplace_back("tls");
  if (next.limits != running.limits) changed.emplace_back("limits");
  return changed;
}

std::set<std::string> user_tokens(const ServerConfig& config) {
  std::set<std::string> tokens;
  for (const auto& user : config.users) tokens.insert(user.token);
  return tokens;
}

std::set<std::string> collect_tokens(const ServerConfig& config) {
  // Starts from the users' tokens and adds the repositories' own; the set merges equal ones. In
  // serve.cpp the validator gets this full set, while the provider gets only user_tokens as the
  // server-wide ones.
  std::set<std::string> tokens = user_tokens(config);
  for (const auto& [name, repo] : config.repos)
    if (repo.token) tokens.insert(*repo.token);
  return tokens;
}

}  // namespace korvane::serve
