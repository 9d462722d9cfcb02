// What a server accepts as a ref write: a sound name, and a target the
// repository holds (a held commit then brings its whole history along).
#pragma once

#include <string_view>

#include "repo/store/store.hpp"

namespace korvane_repo::store::remote::server {

inline constexpr std::size_t kMaxRefName = 1024;

// Ref "invalid ref name: {why}" for a name that is empty, longer than
// kMaxRefName bytes, holds a control character, or is neither "HEAD" nor under "refs/".
Result<void> check_ref_name(std::string_view name);

// check_ref_name, then Ref for a target `objects` lacks.
awaitable<Result<void>> check_ref_write(const ObjectStore& objects, std::string_view name, ContentHash target);

}  // namespace korvane_repo::store::remote::server
