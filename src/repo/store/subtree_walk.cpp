#include "repo/store/subtree_walk.hpp"

#include <unordered_set>

namespace korvane_repo::store {

namespace {

// Pushes the hashes an object links to, in the order the walk pops them last.
void push_links(const Object& object, std::vector<ContentHash>& stack) {
  std::visit(
      [&stack](const auto& record) {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, object::ElementObject>) {
          stack.insert(stack.end(), record.children.begin(), record.children.end());
        } else if constexpr (std::is_same_v<T, object::DocumentObject>) {
          stack.push_back(record.root);
          stack.insert(stack.end(), record.prologue.begin(), record.prologue.end());
        } else if constexpr (std::is_same_v<T, object::TreeObject>) {
          for (const auto& entry : record.entries) stack.push_back(entry.document);
        } else if constexpr (std::is_same_v<T, object::CommitObject>) {
          stack.push_back(record.tree);
          stack.insert(stack.end(), record.parents.begin(), record.parents.end());
        } else if constexpr (std::is_same_v<T, object::TagObject>) {
          stack.push_back(record.target);
        }
      },
      object.value());
}

class SubtreeWalk final : public SubtreeStream {
 public:
  SubtreeWalk(const ObjectStore& store, ContentHash root) : store_(store), stack_{root} {}

  awaitable<std::optional<SubtreeItem>> next() override {
    while (!stack_.empty()) {
      const ContentHash hash = stack_.back();
      stack_.pop_back();
      if (!visited_.insert(hash).second) continue;
      auto found = co_await store_.get(hash);
      if (!found) co_return fail(std::move(found.error()));
      if (!*found) co_return fail(error::Error::not_found(hash));
      push_links(**found, stack_);
      co_return SubtreeItem(std::in_place, hash, std::move(**found));
    }
    co_return std::nullopt;
  }

 private:
  // The error item; the stream ends after it.
  std::optional<SubtreeItem> fail(error::Error error) {
    stack_.clear();
    return std::optional<SubtreeItem>(std::in_place, std::unexpect, std::move(error));
  }

  const ObjectStore& store_;
  std::vector<ContentHash> stack_;
  std::unordered_set<ContentHash> visited_;
};

}  // namespace

std::unique_ptr<SubtreeStream> subtree_walk(const ObjectStore& store, ContentHash root) {
  return std::make_unique<SubtreeWalk>(store, root);
}

}  // namespace korvane_repo::store
