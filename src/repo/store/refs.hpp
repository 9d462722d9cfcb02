// How branches, tags and HEAD are named in a ref store, and the few
// operations on those names. HEAD is a plain ref holding a commit hash; names
// are joined to their prefix unchanged and never validated.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "repo/store/store.hpp"

namespace korvane_repo::refs {

using boost::asio::awaitable;
using error::Result;
using korvane_xml::hash::ContentHash;

inline constexpr std::string_view kHeadsPrefix = "refs/heads/";
inline constexpr std::string_view kTagsPrefix = "refs/tags/";
inline constexpr std::string_view kHead = "HEAD";

// (name without its prefix, hash) in the store's listing order.
using NamedRefs = std::vector<std::pair<std::string, ContentHash>>;

// "refs/heads/" + name.
std::string branch_ref(std::string_view name);
// "refs/tags/" + name.
std::string tag_ref(std::string_view name);

// The branch's tip, or none when the branch does not exist.
awaitable<Result<std::optional<ContentHash>>> get_branch(const store::RefStore& store, std::string name);
// Overwrites HEAD; the hash is not checked.
awaitable<Result<void>> set_head(const store::RefStore& store, ContentHash commit);
// HEAD's value, or none when unset.
awaitable<Result<std::optional<ContentHash>>> resolve_head(const store::RefStore& store);
// The refs under "refs/heads/" and "refs/tags/", each with its prefix cut off.
// Store errors are passed on unchanged.
awaitable<Result<NamedRefs>> list_branches(const store::RefStore& store);
awaitable<Result<NamedRefs>> list_tags(const store::RefStore& store);

}  // namespace korvane_repo::refs
