/*
 * Checks how a text that names a revision becomes a hash, and how that hash is followed through
 * tags and commits to a tree or a document. The fixture fills a memory store with a small graph of
 * objects and with refs whose short names clash on purpose, and tables of inputs and expected
 * results run against it. An expected result is either a seed, compared as h(seed), or an exact
 * error, so successes and failures share one table. Smaller tests cover an unset HEAD, empty names
 * and a ref store whose read fails.
 */
#include "repo/query/revspec.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "repo/runtime/runtime.hpp"
#include "repo/store/memory/memory.hpp"
#include "support/history.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using korvane_repo::error::Error;
using korvane_repo::object::Object;
using korvane_repo::runtime::block_on;
using korvane_repo::store::memory::MemoryStore;
using korvane_test::h;
using korvane_xml::hash::ContentHash;
namespace query = korvane_repo::query;
namespace object = korvane_repo::object;

// Either the hash of a seed or an error.
using Expected = std::variant<std::string_view, Error>;

Object tag_of(std::string_view target) {
  return object::TagObject{.target = h(target), .name = "t", .tagger = {"T", "t@example.org"}, .message = "m"};
}

// No object is stored under this hash. Resolving its text must succeed all the same, since a full
// hash is taken as it stands.
const std::string kHex = h("Q").to_hex();

std::string upper(std::string text) {
  // The cast is needed because std::toupper is undefined for negative values other than EOF, and a
  // plain char may be negative.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Objects and refs shared by every case below.
class Revspec : public testing::Test {
 protected:
  Revspec() {
    auto tx = block_on(store_.transaction());
    // Objects are filed under h(seed), not under an id made from their content. This allows graphs
    // that real ids could hardly form, such as LOOP1 and LOOP2 tagging each other or C_self being
    // its own tree, and it lets seeds like "absent tree" be referred to without being stored.
    const std::vector<std::pair<std::string_view, Object>> objects = {
        {"D1", korvane_test::document("root")},
        {"EL", korvane_test::element("root")},
        {"T", korvane_test::tree({"D1", "D2"})},
        {"TE", korvane_test::tree({})},
        {"C", korvane_test::commit("T")},
        {"C_missing_tree", korvane_test::commit("absent tree")},
        {"C_doc_tree", korvane_test::commit("D1")},
        {"C_empty", korvane_test::commit("TE")},
        {"TG", tag_of("C")},
        {"TG2", tag_of("TG")},
        {"LOOP1", tag_of("LOOP2")},
        {"LOOP2", tag_of("LOOP1")},
        {"C_self", korvane_test::commit("C_self")},
    };
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
    // GoogleTest does not allow that in a constructor.
    for (const auto& [seed, object] : objects) EXPECT_TRUE(block_on((*tx)->put(h(seed), object)));
    EXPECT_TRUE(block_on((*tx)->commit()));
    // The names are chosen to be ambiguous: "both" is a branch and a tag, and other branches look
    // like a hash, like HEAD or like a full ref name. Which seed comes back shows which form was
    // tried first.
    const std::vector<std::pair<std::string, std::string_view>> refs = {
        {"HEAD", "C"},
        {"refs/heads/main", "C"},
        {"refs/tags/v1", "TG"},
        {"refs/heads/both", "C"},
        {"refs/tags/both", "TG"},
        {"refs/heads/" + kHex, "branch named like a hash"},
        {"refs/heads/HEAD", "branch named HEAD"},
        {"refs/heads/refs/x", "branch named refs/x"},
        {"refs/other", "other ref"},
    };
    for (const auto& [name, seed] : refs) EXPECT_TRUE(block_on(store_.set_ref(name, h(seed))));
  }

  // The fatal assertions return from this function only, so a mismatch in one row does not keep
  // the caller's loop from running the rest. Errors are compared whole, text included.
  static void expect(const korvane_repo::error::Result<ContentHash>& got, const Expected& want) {
    if (const auto* seed = std::get_if<std::string_view>(&want)) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(*got, h(*seed));
    } else {
      ASSERT_FALSE(got) << got->to_prefixed();
      EXPECT_EQ(got.error(), std::get<Error>(want));
    }
  }

  MemoryStore store_;
};

Error ref_error(std::string text) { return Error::ref(std::move(text)); }
Error invalid(std::string text) { return Error::invalid_object(std::move(text)); }

TEST_F(Revspec, FormsAreTriedInOrder) {
  // The rows bear out this order: a full hash, HEAD, a text starting with refs/ as an exact ref
  // name, then a branch, then a tag. So "both" gives the branch's C and not TG, and "refs/x" fails
  // although the branch refs/heads/refs/x exists. A text one digit short or long, or with a blank
  // or a "g" in it, is no hash and is looked up as a short name. Blanks are not trimmed, and
  // "head" is not HEAD.
  const std::vector<std::pair<std::string, Expected>> cases = {
      {kHex, "Q"},
      {upper(kHex), "Q"},
      {"HEAD", "C"},
      {"main", "C"},
      {"v1", "TG"},
      {"refs/tags/v1", "TG"},
      {"both", "C"},
      {"refs/tags/both", "TG"},
      {"refs/other", "other ref"},
      {"refs/heads/" + kHex, "branch named like a hash"},
      {"refs/heads/HEAD", "branch named HEAD"},
      {"refs/x", ref_error("ref not found: refs/x")},
      {"refs/heads/refs/x", "branch named refs/x"},
      {"refs/", ref_error("ref not found: refs/")},
      {"refs", ref_error("cannot resolve revspec: refs")},
      {"head", ref_error("cannot resolve revspec: head")},
      {" HEAD", ref_error("cannot resolve revspec:  HEAD")},
      {"HEAD ", ref_error("cannot resolve revspec: HEAD ")},
      {kHex.substr(1), ref_error("cannot resolve revspec: " + kHex.substr(1))},
      {kHex + "0", ref_error("cannot resolve revspec: " + kHex + "0")},
      {"g" + kHex.substr(1), ref_error("cannot resolve revspec: g" + kHex.substr(1))},
      {kHex.substr(0, 32) + " " + kHex.substr(33), ref_error("cannot resolve revspec: " + kHex.substr(0, 32) + " " + kHex.substr(33))},
      {"sha256:" + kHex, ref_error("cannot resolve revspec: sha256:" + kHex)},
      {"", ref_error("cannot resolve revspec: ")},
  };
  for (const auto& [revspec, want] : cases) {
    SCOPED_TRACE(revspec);
    expect(block_on(query::resolve_revspec(store_, revspec)), want);
  }
}

TEST_F(Revspec, HexHashIsCaseInsensitiveAndTextIsLowerCase) {
  const auto parsed = query::try_parse_hash(upper(kHex));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->to_hex(), kHex);
  // 63 digits and one byte make the right length of 64, so the check of the digits has to refuse
  // it. The byte is also negative where char is signed.
  EXPECT_FALSE(query::try_parse_hash(std::string(63, 'a') + "\xc3"));
}

TEST(RevspecOnOtherStores, HeadUnsetAndEmptyName) {
  MemoryStore store;
  {
    auto head = block_on(query::resolve_revspec(store, "HEAD"));
    ASSERT_FALSE(head);
    // An unset HEAD has an error of its own instead of being tried as a branch or tag name.
    EXPECT_EQ(head.error(), Error::ref("HEAD not set"));
  }
  // An empty text is an ordinary short name, looked up as the bare prefixes. With the tag alone
  // set it gives the tag; once the branch is set as well, the branch wins.
  ASSERT_TRUE(block_on(store.set_ref("refs/tags/", h("empty tag"))));
  EXPECT_EQ(block_on(query::resolve_revspec(store, "")), h("empty tag"));
  ASSERT_TRUE(block_on(store.set_ref("refs/heads/", h("empty branch"))));
  EXPECT_EQ(block_on(query::resolve_revspec(store, "")), h("empty branch"));
}

// A ref store whose reads of one name fail.
class FailingRead final : public korvane_test::ForwardingRefStore {
 public:
  FailingRead(const MemoryStore& inner, std::string name) : ForwardingRefStore(inner), name_(std::move(name)) {}
  Async<std::optional<ContentHash>> get_ref(std::string name) const override {
    // Fails for the one chosen name and forwards the rest, so a test can place the failure at a
    // single step of the lookup.
    if (name == name_) co_return std::unexpected(Error::storage("disk on fire"));
    co_return co_await inner_.get_ref(std::move(name));
  }

 private:
  std::string name_;
};

TEST_F(Revspec, StoreErrorOnBranchLookupWinsOverTheTag) {
  // v1 exists as a tag alone. A failed read of the branch must not pass for an absent branch, or a
  // storage fault would quietly resolve to the tag.
  const FailingRead failing(store_, "refs/heads/v1");
  auto got = block_on(query::resolve_revspec(failing, "v1"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), Error::storage("disk on fire"));
}

// One start hash with what follow_to_tree and follow_to_document should give for it; the two can
// differ.
struct FollowCase {
  std::string_view start;
  Expected tree;
  Expected document;
};

TEST_F(Revspec, FollowingThroughTagsCommitsAndTrees) {
  const Error non_versioning = invalid("revspec resolved to a non-versioning object");
  const Error loops = invalid("object chain loops back on itself");
  // TG2 leads to TG, then C, then T, whose first document is D1. follow_to_tree gives a commit's
  // tree hash without reading it, so C_missing_tree and C_doc_tree succeed there;
  // follow_to_document must read on and reports the absent tree. C_self shows the same: its tree
  // is C_self, and the loop appears at the next step.
  const std::vector<FollowCase> cases = {
      {"C", "T", "D1"},
      {"T", "T", "D1"},
      {"TG", "T", "D1"},
      {"TG2", "T", "D1"},
      {"D1", non_versioning, "D1"},
      {"EL", non_versioning, non_versioning},
      {"C_missing_tree", "absent tree", Error::not_found(h("absent tree"))},
      {"C_doc_tree", "D1", "D1"},
      {"C_empty", "TE", invalid("empty tree has no documents")},
      {"absent", Error::not_found(h("absent")), Error::not_found(h("absent"))},
      {"LOOP1", loops, loops},
      {"C_self", "C_self", loops},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    expect(block_on(query::follow_to_tree(store_, h(c.start))), c.tree);
    expect(block_on(query::follow_to_document(store_, h(c.start))), c.document);
  }
}

TEST_F(Revspec, ResolveToTreeReadsTheTree) {
  ASSERT_TRUE(block_on(store_.set_ref("refs/heads/missing", h("C_missing_tree"))));
  ASSERT_TRUE(block_on(store_.set_ref("refs/heads/doc", h("C_doc_tree"))));
  ASSERT_TRUE(block_on(store_.set_ref("refs/heads/empty", h("C_empty"))));

  // Joins the steps: the text becomes a hash, the hash is followed to a tree, and the tree is
  // read. Because of that last read, a missing tree or a document in its place is an error here.
  auto main = block_on(query::resolve_to_tree(store_, store_, "v1"));
  ASSERT_TRUE(main) << main.error().display();
  EXPECT_EQ(main->first, h("T"));
  EXPECT_EQ(Object(main->second), korvane_test::tree({"D1", "D2"}));
  // A tree without entries is a valid result here, although follow_to_document refuses it.
  auto empty = block_on(query::resolve_to_tree(store_, store_, "empty"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->second.entries.empty());

  EXPECT_EQ(block_on(query::resolve_to_tree(store_, store_, "missing")).error(), Error::not_found(h("absent tree")));
  EXPECT_EQ(block_on(query::resolve_to_tree(store_, store_, "doc")).error(), invalid("expected Tree object"));
  EXPECT_EQ(block_on(query::resolve_to_tree(store_, store_, "nothing")).error(),
            ref_error("cannot resolve revspec: nothing"));
  expect(block_on(query::resolve_to_document(store_, store_, "main")), "D1");
  expect(block_on(query::resolve_to_document(store_, store_, "refs/x")), ref_error("ref not found: refs/x"));
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
