/*
 * Decides whether a ref may be written. The name is checked first by rules that need no store, so
 * only a sound name costs a lookup of its target.
 */
#include "repo/store/remote/ref_write.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace korvane_repo::store::remote::server {

namespace {

constexpr std::string_view kInvalidRefName = "invalid ref name: {}";
constexpr std::string_view kTargetMissing = "cannot set {}: object {} is not in the repository";

// Why `name` is no ref name, or nothing.
std::optional<std::string_view> name_fault(std::string_view name) {
  if (name.empty()) return "empty";
  // The text spells out kMaxRefName, so change both together. Exactly 1024 bytes still pass.
  if (name.size() > kMaxRefName) return "longer than 1024 bytes";
  // Where char is signed, the UTF-8 byte 0xC3 would be negative without the cast, and so wrongly
  // below 0x20.
  if (std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    return "holds a control character";
  if (name != "HEAD" && !name.starts_with("refs/")) return "neither HEAD nor under refs/";
  return std::nullopt;
}

}  // namespace

Result<void> check_ref_name(std::string_view name) {
  if (const auto fault = name_fault(name))
    return std::unexpected(error::Error::ref(fmt::format(fmt::runtime(kInvalidRefName), *fault)));
  return {};
}

awaitable<Result<void>> check_ref_write(const ObjectStore& objects, std::string_view name, ContentHash target) {
  if (auto sound = check_ref_name(name); !sound) co_return sound;
  auto held = co_await objects.contains(target);
  // A failed lookup keeps the store's own error and is not reported as a missing target.
  if (!held) co_return std::unexpected(std::move(held.error()));
  if (!*held)
    co_return std::unexpected(
        error::Error::ref(fmt::format(fmt::runtime(kTargetMissing), name, target.to_prefixed())));
  co_return Result<void>();
}

}  // namespace korvane_repo::store::remote::server
