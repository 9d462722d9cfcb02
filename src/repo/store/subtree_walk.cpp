/*
 * Walks the objects reachable from a root hash, one store read per call to next(). Each call pops
 * a hash not met before, fetches its object, pushes the object's links and hands the object out,
 * so the stack and visited set in WalkOrder carry the walk from call to call. A read error or an
 * absent object becomes the last item.
 */
#include "repo/store/subtree_walk.hpp"

namespace korvane_repo::store {

std::optional<ContentHash> WalkOrder::next_hash() {
  while (!stack_.empty()) {
    const ContentHash hash = stack_.back();
    stack_.pop_back();
    // Links are pushed unfiltered, so a hash shared by two parents can be on the stack twice; the
    // check at the pop lets the first through and drops the other.
    if (visited_.insert(hash).second) return hash;
  }
  return std::nullopt;
}

void append_links(const Object& object, std::vector<ContentHash>& out) {
  std::visit(
      [&out](const auto& record) {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, object::ElementObject>) {
          // When `out` is the walk's stack, the last link pushed is visited first: children A, B,
          // C come out as C, then B, then A.
          out.insert(out.end(), record.children.begin(), record.children.end());
        } else if constexpr (std::is_same_v<T, object::DocumentObject>) {
          out.push_back(record.root);
          out.insert(out.end(), record.prologue.begin(), record.prologue.end());
        } else if constexpr (std::is_same_v<T, object::TreeObject>) {
          for (const auto& entry : record.entries) out.push_back(entry.document);
        } else if constexpr (std::is_same_v<T, object::CommitObject>) {
          out.push_back(record.tree);
          out.insert(out.end(), record.parents.begin(), record.parents.end());
        } else if constexpr (std::is_same_v<T, object::TagObject>) {
          out.push_back(record.target);
        }
      },
      object.value());
}

// Pushes the hashes an object links to, in the order the walk pops them last.
void WalkOrder::push_links(const Object& object) { append_links(object, stack_); }

namespace {

class SubtreeWalk final : public SubtreeStream {
 public:
  SubtreeWalk(const ObjectStore& store, ContentHash root) : store_(store), order_(root) {}

  awaitable<std::optional<SubtreeItem>> next() override {
    const auto hash = order_.next_hash();
    if (!hash) co_return std::nullopt;
    auto found = co_await store_.get(*hash);
    if (!found) co_return fail(std::move(found.error()));
    if (!*found) co_return fail(error::Error::not_found(*hash));
    // The links must be read before the return below moves the object away.
    order_.push_links(**found);
    co_return SubtreeItem(std::in_place, *hash, std::move(**found));
  }

 private:
  // The error item; the stream ends after it.
  std::optional<SubtreeItem> fail(error::Error error) {
    // With the stack empty, the next call finds no hash and returns nothing.
    order_.stop();
    return std::optional<SubtreeItem>(std::in_place, std::unexpect, std::move(error));
  }

  const ObjectStore& store_;
  WalkOrder order_;
};

}  // namespace

std::unique_ptr<SubtreeStream> subtree_walk(const ObjectStore& store, ContentHash root) {
  return std::make_unique<SubtreeWalk>(store, root);
}

}  // namespace korvane_repo::store
