/*
 * Drives the Repo facade over an in-memory store: commits, branches, tags, trees, diffs, pushes
 * and pulls go in through block_on, and the tests then read objects and refs straight from the
 * store to see what was written. Hashes made by h() from a text seed often name no stored object,
 * and commits, branches and tags accept them as they are. The last part swaps in a store whose
 * transactions refuse to commit, to show that a ref moves only once its object has been stored.
 */
#include "repo/repo.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "repo/model/hash.hpp"
#include "repo/model/timestamp.hpp"
#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "support/store_contract.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::error::Error;
using korvane_repo::object::Author;
using korvane_repo::object::CommitObject;
using korvane_repo::object::Object;
using korvane_repo::object::TagObject;
using korvane_repo::object::TreeObject;
using korvane_repo::repo::Repo;
using korvane_repo::runtime::block_on;
using korvane_repo::store::memory::MemoryStore;
using korvane_test::h;
using korvane_xml::hash::ContentHash;

const Author kAuthor{"A U Thor", "author@example.org"};

// GoogleTest builds a new fixture for each test, so a test starts with an empty store and no refs,
// HEAD included. Nothing carries over from one test to the next.
class Facade : public testing::Test {
 protected:
  // Returns a copy of the stored record. The hash must name a stored object of kind T, since the
  // result is dereferenced to make that copy.
  template <typename T>
  T read(const ContentHash& hash) {
    // Two layers to unwrap: the outer result carries a store failure, the optional inside it an
    // absent object.
    auto found = block_on(repo_.store().get(hash));
    EXPECT_TRUE(found && *found);
    const T* record = (*found)->as<T>();
    EXPECT_NE(record, nullptr);
    return *record;
  }
  // Takes the store's result apart so that tests compare the optional alone: empty means that no
  // such ref exists.
  std::optional<ContentHash> ref(const std::string& name) { return block_on(repo_.store().get_ref(name)).value(); }
  // The tree is given as a seed and hashed here, so a test can commit without building a tree
  // first. The fixed default message lets two calls produce equal content, which the test of
  // shared ids relies on.
  ContentHash commit(const std::string& branch, std::string_view tree, const std::string& message = "m") {
    auto id = block_on(repo_.commit(branch, h(tree), kAuthor, message));
    EXPECT_TRUE(id) << id.error().display();
    return *id;
  }

  Repo<MemoryStore> repo_{MemoryStore()};
};

TEST_F(Facade, CommitsChainOnTheirBranchAndMoveHead) {
  // Read before the commit so that the stored time can be bracketed by two clock readings. Both
  // bounds are inclusive because the readings may coincide.
  const auto before = korvane_repo::timestamp::now();
  const ContentHash first = commit("main", "no such tree", "first");
  const auto stored = read<CommitObject>(first);
  EXPECT_TRUE(stored.parents.empty());
  EXPECT_EQ(stored.tree, h("no such tree"));
  EXPECT_EQ(stored.author, kAuthor);
  EXPECT_EQ(stored.message, "first");
  EXPECT_GE(stored.timestamp, before);
  EXPECT_LE(stored.timestamp, korvane_repo::timestamp::now());
  // Recomputes the id from the record that was read back, which shows that the key in the store
  // agrees with the content under it.
  EXPECT_EQ(korvane_repo::hash::object_id(stored), first);
  EXPECT_EQ(ref("refs/heads/main"), first);
  EXPECT_EQ(ref("HEAD"), first);

  const ContentHash second = commit("main", "t2");
  EXPECT_EQ(read<CommitObject>(second).parents, std::vector<ContentHash>{first});
  // HEAD names the second commit at this point, yet the first commit on a new branch has no
  // parent: the parent comes from the branch's own ref, not from HEAD.
  const ContentHash other = commit("other", "t3");
  EXPECT_TRUE(read<CommitObject>(other).parents.empty());
  // HEAD follows the latest commit whichever branch received it, while main keeps its own tip.
  EXPECT_EQ(ref("HEAD"), other);
  EXPECT_EQ(ref("refs/heads/main"), second);
}

// commit_onto takes the tip that the caller believes the branch to have and succeeds only if that
// still holds, so a concurrent commit cannot be dropped from the history unnoticed.
TEST_F(Facade, CommitOntoATipTheBranchNoLongerNamesMovesNothing) {
  const ContentHash first = commit("main", "t1");
  const ContentHash second = commit("main", "t2");
  // Neither value matches the current tip: the empty optional claims that main does not exist yet,
  // and first is its previous tip. Both attempts must lose and leave main and HEAD at second.
  for (const std::optional<ContentHash> stale : {std::optional<ContentHash>(), std::optional(first)}) {
    auto lost = block_on(repo_.commit_onto("main", stale, h("t3"), kAuthor, "late"));
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), Error::ref("branch 'main' moved during commit; try again"));
    EXPECT_EQ(ref("refs/heads/main"), second);
    EXPECT_EQ(ref("HEAD"), second);
  }
  // Given the current tip, the call goes through, and that expected tip becomes the sole parent.
  auto won = block_on(repo_.commit_onto("main", second, h("t3"), kAuthor, "on time"));
  ASSERT_TRUE(won);
  EXPECT_EQ(read<CommitObject>(*won).parents, std::vector<ContentHash>{second});
}

TEST_F(Facade, TextsThatXmlCannotCarryAreRefusedBeforeAnythingIsStored) {
  // The line feed at the end of the address is U+000A. The error names both the field and the code
  // point, so the caller can tell which text to change.
  auto refused = block_on(repo_.commit("main", h("t"), Author{"A", "a@b\n"}, "m"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::invalid_object("the e-mail holds U+000A, which cannot be stored"));
  auto tag = block_on(repo_.create_tag("v1", h("t"), kAuthor, "\x01"));
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error(), Error::invalid_object("the message holds U+0001, which cannot be stored"));
  // Neither ref exists after the refusals, so the texts are checked before a ref is written.
  EXPECT_FALSE(ref("refs/heads/main"));
  EXPECT_FALSE(ref("refs/tags/v1"));
}

TEST_F(Facade, BranchMadeOnAnyHashBecomesTheParent) {
  // The hash is not looked up, neither for existence nor for kind: a seed that stands for no
  // commit is accepted and becomes the parent of the next commit on the branch.
  ASSERT_TRUE(block_on(repo_.create_branch("topic", h("a tree"))));
  EXPECT_EQ(read<CommitObject>(commit("topic", "t")).parents, std::vector<ContentHash>{h("a tree")});
  // An empty name is accepted too; the ref is then the bare prefix with nothing after it.
  ASSERT_TRUE(block_on(repo_.create_branch("", h("x"))));
  EXPECT_EQ(ref("refs/heads/"), h("x"));
}

TEST_F(Facade, DeletingABranchLeavesHeadAndAbsentBranchesAlone) {
  const ContentHash tip = commit("main", "t");
  ASSERT_TRUE(block_on(repo_.delete_branch("main")));
  // Deleting a branch that does not exist succeeds, so a delete can be repeated without harm.
  ASSERT_TRUE(block_on(repo_.delete_branch("never was")));
  EXPECT_EQ(ref("refs/heads/main"), std::nullopt);
  // HEAD holds a hash of its own rather than the name of a branch, which is why it outlives the
  // branch it was set from.
  EXPECT_EQ(ref("HEAD"), tip);
  EXPECT_EQ(block_on(repo_.list_branches()), korvane_repo::refs::NamedRefs{});
}

// A tag is an object of its own. The ref holds the hash of that object, and the tagged hash is
// reached through its target field.
TEST_F(Facade, TagRefNamesTheTagObject) {
  ASSERT_TRUE(block_on(repo_.create_tag("v1", h("target"), kAuthor, "release")));
  auto tags = block_on(repo_.list_tags());
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 1u);
  // list_tags gives the short name, without the refs/tags/ prefix.
  EXPECT_EQ((*tags)[0].first, "v1");
  const ContentHash tag_id = (*tags)[0].second;
  const auto tag = read<TagObject>(tag_id);
  EXPECT_EQ(tag.target, h("target"));
  EXPECT_EQ(tag.name, "v1");
  EXPECT_EQ(tag.tagger, kAuthor);
  EXPECT_EQ(korvane_repo::hash::object_id(tag), tag_id);

  // Using a tag name again is no error: the ref moves to the new tag object, while the old one
  // stays in the store under its id.
  ASSERT_TRUE(block_on(repo_.create_tag("v1", h("other target"), kAuthor, "again")));
  const ContentHash moved = block_on(repo_.list_tags()).value().at(0).second;
  EXPECT_NE(moved, tag_id);
  EXPECT_TRUE(block_on(repo_.store().contains(tag_id)).value());
}

TEST_F(Facade, BuildTreeSortsKeepsRepeatsAndStoresTheEmptyTree) {
  // The same two entries in either order must give one hash, which holds because they are sorted
  // by path before the tree is stored.
  const auto a = block_on(repo_.build_tree({{"b.xml", h("B")}, {"a.xml", h("A")}}));
  const auto b = block_on(repo_.build_tree({{"a.xml", h("A")}, {"b.xml", h("B")}}));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(read<TreeObject>(*a).entries.front().path, "a.xml");

  // Two entries may share a path. Both are kept, here in the order given: h("2") stays ahead of
  // h("1").
  const auto repeated = block_on(repo_.build_tree({{"a.xml", h("2")}, {"a.xml", h("1")}}));
  ASSERT_TRUE(repeated);
  const auto entries = read<TreeObject>(*repeated).entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].document, h("2"));

  // A tree without entries is still a real object that can be read back by its hash.
  const auto empty = block_on(repo_.build_tree({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(read<TreeObject>(*empty).entries.empty());
}

TEST_F(Facade, DiffTreesReadsBothBeforeCheckingKinds) {
  const ContentHash old_tree = block_on(repo_.build_tree({{"a.xml", h("A")}, {"b.xml", h("B")}})).value();
  const ContentHash new_tree = block_on(repo_.build_tree({{"b.xml", h("B2")}, {"c.xml", h("C")}})).value();
  EXPECT_EQ(block_on(repo_.diff_trees(old_tree, old_tree)).value(), std::vector<korvane_repo::diff::FileChange>{});
  // a.xml is in the old tree alone, c.xml in the new one alone, and b.xml is in both with
  // different documents. That gives one change of each kind, in path order.
  const std::vector<korvane_repo::diff::FileChange> changes = {
      korvane_repo::diff::Removed{"a.xml", h("A")}, korvane_repo::diff::Modified{"b.xml", h("B"), h("B2")},
      korvane_repo::diff::Added{"c.xml", h("C")}};
  EXPECT_EQ(block_on(repo_.diff_trees(old_tree, new_tree)).value(), changes);

  // Puts an object that is not a tree into the store, under a seed's hash, for the checks of kind
  // below.
  auto tx = block_on(repo_.store().transaction()).value();
  ASSERT_TRUE(block_on(tx->put(h("doc"), korvane_test::document("root"))));
  ASSERT_TRUE(block_on(tx->commit()));
  const Error not_tree = Error::invalid_object("expected Tree object");
  EXPECT_EQ(block_on(repo_.diff_trees(h("missing"), old_tree)).error(), Error::not_found(h("missing")));
  EXPECT_EQ(block_on(repo_.diff_trees(h("doc"), old_tree)).error(), not_tree);
  EXPECT_EQ(block_on(repo_.diff_trees(old_tree, h("doc"))).error(), not_tree);
  // Left is of the wrong kind and right is absent. The absence is reported, so both objects are
  // read before either kind is checked.
  EXPECT_EQ(block_on(repo_.diff_trees(h("doc"), h("missing"))).error(), Error::not_found(h("missing")));
}

// Tree, author, message and the lack of parents are the same for both commits, and the branch name
// is not part of a commit, so the timestamp alone could tell them apart.
TEST_F(Facade, SameCommitContentWithinASecondHasOneId) {
  // The id covers whole seconds only; retry across a second boundary.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Fresh branch names in each attempt keep both commits without parents; a reused branch would
    // add a parent and change the id.
    const ContentHash x = commit("x" + std::to_string(attempt), "t");
    const ContentHash y = commit("y" + std::to_string(attempt), "t");
    if (x == y) return;
  }
  FAIL() << "two identical first commits never shared an id";
}

TEST_F(Facade, PushCopiesHistoryAndPullChecksEveryObjectItReceives) {
  // Here the tree is really stored, so the history to be copied is complete.
  const ContentHash tree = block_on(repo_.build_tree({})).value();
  const ContentHash tip = block_on(repo_.commit("main", tree, kAuthor, "m")).value();
  const korvane_repo::sync::FastForwardOnly rule;
  const Repo<MemoryStore> other{MemoryStore()};
  // The target is passed once as object store and once as ref store. The history holds two
  // objects, a commit and a tree, yet written is 1: it counts refs, here refs/heads/main.
  EXPECT_EQ(block_on(repo_.push_refs(other.store(), other.store(), "refs/heads/", rule)).value().written, 1u);
  EXPECT_EQ(block_on(other.branch_tip("main")).value(), tip);
  // The second push finds the ref already at the tip and writes none.
  EXPECT_EQ(block_on(repo_.push_refs(other.store(), other.store(), "refs/heads/", rule)).value().written, 0u);
  const Repo<MemoryStore> third{MemoryStore()};
  EXPECT_EQ(block_on(third.pull_refs(other.store(), other.store(), "refs/heads/", rule)).value().written, 1u);
  EXPECT_EQ(block_on(third.branch_tip("main")).value(), tip);

  // An object stored under a hash that is not its own is refused, and no ref moves.
  MemoryStore forged;
  auto tx = block_on(forged.transaction()).value();
  // The store files an object under whatever hash it is given. The empty tree has an id of its
  // own, so key and content disagree here.
  ASSERT_TRUE(block_on(tx->put(h("forged"), Object(TreeObject::new_({})))));
  ASSERT_TRUE(block_on(tx->commit()));
  ASSERT_TRUE(block_on(forged.set_ref("refs/heads/side", h("forged"))));
  auto pulled = block_on(third.pull_refs(forged, forged, "refs/heads/", rule));
  ASSERT_FALSE(pulled);
  EXPECT_NE(pulled.error().display().find("does not match its content"), std::string::npos) << pulled.error().display();
  EXPECT_EQ(block_on(third.branch_tip("side")).value(), std::nullopt);
  EXPECT_FALSE(block_on(third.store().contains(h("forged"))).value());
}

// A store whose transaction commits fail: the facade must then move no ref.
class FailingCommits final : public korvane_repo::store::ObjectStore, public korvane_repo::store::RefStore {
 public:
  template <typename T>
  using Async = korvane_repo::store::awaitable<korvane_repo::error::Result<T>>;

  // Accepts objects and discards them, then fails at the commit. The failure thus arrives at the
  // last step, after each put has reported success.
  class Tx final : public korvane_repo::store::Transaction {
   public:
    Async<void> put(ContentHash, Object) override { co_return Async<void>::value_type(); }
    Async<void> commit() override { co_return std::unexpected(Error::storage("disk full")); }
    Async<void> rollback() override { co_return Async<void>::value_type(); }
  };

  // Reads and ref operations go to the inner store, so refs set by a test remain visible and can
  // be compared after the failed writes.
  Async<std::optional<Object>> get(ContentHash hash) const override { return inner.get(hash); }
  Async<bool> contains(ContentHash hash) const override { return inner.contains(hash); }
  Async<std::unique_ptr<korvane_repo::store::Transaction>> transaction() const override {
    co_return std::make_unique<Tx>();
  }
  Async<std::optional<korvane_repo::store::HashedObject>> get_by_inclusive_hash(ContentHash h) const override {
    return inner.get_by_inclusive_hash(h);
  }
  std::unique_ptr<korvane_repo::store::SubtreeStream> subtree(ContentHash root) const override {
    return inner.subtree(root);
  }
  Async<std::optional<ContentHash>> get_ref(std::string n) const override { return inner.get_ref(n); }
  Async<void> set_ref(std::string n, ContentHash v) const override { return inner.set_ref(n, v); }
  Async<void> delete_ref(std::string n) const override { return inner.delete_ref(n); }
  Async<std::vector<std::pair<std::string, ContentHash>>> list_refs(std::string p) const override {
    return inner.list_refs(p);
  }
  Async<bool> cas_ref(std::string n, std::optional<ContentHash> e, ContentHash d) const override {
    return inner.cas_ref(n, e, d);
  }

  MemoryStore inner;
};

TEST(FacadeFailures, FailedObjectWriteMovesNoRef) {
  const Repo<FailingCommits> repo{FailingCommits()};
  // Gives main a tip beforehand, so that a wrongly moved ref would differ from h("old").
  ASSERT_TRUE(block_on(repo.store().set_ref("refs/heads/main", h("old"))));
  const Error disk_full = Error::storage("disk full");
  EXPECT_EQ(block_on(repo.commit("main", h("t"), kAuthor, "m")).error(), disk_full);
  EXPECT_EQ(block_on(repo.create_tag("v1", h("t"), kAuthor, "m")).error(), disk_full);
  EXPECT_EQ(block_on(repo.build_tree({})).error(), disk_full);
  EXPECT_EQ(block_on(repo.store().get_ref("refs/heads/main")).value(), h("old"));
  EXPECT_EQ(block_on(repo.store().get_ref("HEAD")).value(), std::nullopt);
  EXPECT_EQ(block_on(repo.list_tags()).value(), korvane_repo::refs::NamedRefs{});
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
