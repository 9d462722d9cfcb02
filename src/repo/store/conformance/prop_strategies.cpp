/*
 * Builds the random inputs of the store properties by combining small generators into larger ones.
 * Drawn strings, numbers and hashes are mapped into objects, which are then paired with hashes,
 * joined into a graph or wrapped as steps of an operation sequence. The mapping functions draw
 * nothing themselves, so a value is settled by its drawn parts. Links are random hashes that need
 * not resolve, except in the graphs, where build_dag adds children before the parents that name
 * them. The debug functions render scenarios and steps as text.
 */
#include "repo/store/conformance/prop_strategies.hpp"

#include <fmt/format.h>

#include "repo/model/debug.hpp"

namespace korvane_repo::store::prop_strategies {

using namespace proptest;
using debug::quoted;

std::string AdversarialRefScenario::debug() const {
  // Doubled braces are fmt's escape for a literal brace; the single pairs take the two names.
  return fmt::format("AdversarialRefScenario {{ adversarial_name: {}, decoy_name: {} }}", quoted(adversarial_name),
                     quoted(decoy_name));
}

std::string StoreOp::debug() const {
  // The visitor has one overload for each alternative of the variant, so a new kind of step does
  // not compile until it has a form here.
  struct Form {
    std::string operator()(const Put& op) const {
      return fmt::format("Put({}, {})", op.hash.to_prefixed(), op.object.debug());
    }
    std::string operator()(const CommitTx&) const { return "CommitTx"; }
    std::string operator()(const RollbackTx&) const { return "RollbackTx"; }
    std::string operator()(const SetRef& op) const {
      return fmt::format("SetRef({}, {})", quoted(op.name), op.hash.to_prefixed());
    }
    std::string operator()(const DeleteRef& op) const { return fmt::format("DeleteRef({})", quoted(op.name)); }
    std::string operator()(const CasRef& op) const {
      // An empty expectation, which asks for the ref to be absent, shows as None and so cannot be
      // mistaken for a hash.
      const std::string expected = op.expected ? "Some(" + op.expected->to_prefixed() + ")" : "None";
      return fmt::format("CasRef({}, {}, {})", quoted(op.name), expected, op.new_hash.to_prefixed());
    }
    std::string operator()(const ListRefs& op) const { return fmt::format("ListRefs({})", quoted(op.prefix)); }
  };
  return std::visit(Form{}, value);
}

Gen<ContentHash> arb_content_hash() {
  // Two draws can coincide, as there are just 256 inputs of one byte. Code that needs different
  // hashes has to ask for them, as arb_object_dag does with distinct_vector_of.
  return vector_of(bytes(), 1, 63).map([](const std::vector<std::uint8_t>& raw) {
    return ContentHash::from_canonical(std::span<const std::uint8_t>(raw));
  });
}

Gen<std::string> arb_ref_name() {
  // A third of the draws are "HEAD", so the steps of a sequence often meet on the same ref. The
  // escaped dot in the tag pattern is a literal one, as in "refs/tags/v2.0".
  return one_of<std::string>({
      {1, pattern("[a-z]{1,10}").map([](std::string s) { return "refs/heads/" + s; })},
      {1, pattern("[0-9]{1,2}\\.[0-9]{1,2}").map([](std::string s) { return "refs/tags/v" + s; })},
      {1, just<std::string>("HEAD")},
  });
}

namespace {

// Gives the generators of the different kinds one common type, which one_of needs to choose
// between them.
template <typename T>
Gen<Object> as_object(Gen<T> gen) {
  return gen.map([](T value) { return Object(std::move(value)); });
}

Gen<object::TextObject> arb_text_object() {
  // The star also allows the empty string, so text objects without content occur.
  return pattern(".*").map([](std::string s) { return object::TextObject{std::move(s)}; });
}

Gen<object::CommentObject> arb_comment_object() {
  // Each hyphen is followed by another character, so the text has no "--" and does not end in "-",
  // both of which XML forbids in comments. "a-b" can be drawn, "a--b" and "a-" cannot.
  return pattern("[^-]{0,50}(-[^-][^-]{0,10}){0,5}").map([](std::string s) {
    return object::CommentObject{std::move(s)};
  });
}

Gen<object::PIObject> arb_pi_object() {
  // The data may be absent or may be an empty string; a store has to keep these two apart.
  return tuple_of(pattern("[a-zA-Z][a-zA-Z0-9._]{0,15}"), optional_of(pattern(".{0,60}"))).map([](auto parts) {
    return object::PIObject{std::move(std::get<0>(parts)), std::move(std::get<1>(parts))};
  });
}

Gen<std::optional<std::string>> arb_namespace_uri() { return optional_of(pattern("urn:[a-z]{2,8}:[a-z]{2,8}")); }

Gen<object::Attribute> arb_attribute() {
  // URI and prefix are drawn separately, so an attribute may have either one without the other.
  return tuple_of(pattern("[a-zA-Z_][a-zA-Z0-9_]{0,10}"), arb_namespace_uri(), optional_of(pattern("[a-z]{1,5}")),
                  pattern(".{0,30}"))
      .map([](auto parts) {
        auto& [local_name, uri, prefix, value] = parts;
        return object::Attribute{std::move(local_name), std::move(uri), std::move(prefix), std::move(value)};
      });
}

Gen<object::Author> arb_author() {
  return tuple_of(pattern("[a-zA-Z]{1,20}"), pattern("[a-z]{1,8}"), pattern("[a-z]{1,6}")).map([](auto parts) {
    auto& [name, user, domain] = parts;
    return object::Author{std::move(name), user + "@" + domain + ".com"};
  });
}

// Whole seconds from 2020-01-01T00:00:00Z up to, not including, 2030-01-01T00:00:00Z.
Gen<timestamp::Timestamp> arb_timestamp() {
  // Both bounds can be drawn, which is why the upper one is a second short of the new year.
  return integers<std::int64_t>(1577836800, 1893455999).map([](std::int64_t seconds) {
    return timestamp::Timestamp{seconds, 0};
  });
}

Gen<object::DocumentObject> arb_document_object() {
  return tuple_of(arb_content_hash(), vector_of(arb_content_hash(), 0, 2)).map([](auto parts) {
    return object::DocumentObject{std::get<0>(parts), std::move(std::get<1>(parts))};
  });
}

Gen<object::TreeObject> arb_tree_object() {
  // Ten hashes are drawn whatever n is, and the first n are used. As n is at most 10, the index
  // stays inside both lists; 0 gives an empty tree.
  return tuple_of(integers<std::size_t>(0, 10), vector_of(arb_content_hash(), 10, 10)).map([](auto parts) {
    // Beside plain names, one in NFC and its NFD twin, and paths beyond ASCII.
    static constexpr const char* kPaths[] = {"a.xml",           "b.xml", "caf\u00e9.xml", "cafe\u0301.xml",
                                             "\u00e5/\u00f6.xml", "f.xml", "\u65e5\u672c.xml", "h.xml",
                                             "i.xml",           "j.xml"};
    const auto& [n, documents] = parts;
    std::vector<object::TreeEntry> entries;
    for (std::size_t i = 0; i < n; ++i) entries.push_back({kPaths[i], documents[i]});
    // The entries come in the order of kPaths, which from n = 4 on is not byte order: in UTF-8 the
    // plain "e" (0x65) of the fourth path sorts before the accented letter (0xC3) of the third.
    return object::TreeObject::new_(std::move(entries));
  });
}

Gen<object::CommitObject> arb_commit_object() {
  // Zero to two parents cover a first commit, an ordinary one and a merge.
  return tuple_of(arb_content_hash(), vector_of(arb_content_hash(), 0, 2), arb_author(), arb_timestamp(),
                  pattern(".{0,80}"))
      .map([](auto parts) {
        auto& [tree, parents, author, when, message] = parts;
        return object::CommitObject{tree, std::move(parents), std::move(author), when, std::move(message)};
      });
}

Gen<object::TagObject> arb_tag_object() {
  // The name may begin with a dot or a hyphen; here it is a field of the object, not the name of a
  // ref.
  return tuple_of(arb_content_hash(), pattern("[a-zA-Z0-9._-]{1,20}"), arb_author(), arb_timestamp(),
                  pattern(".{0,80}"))
      .map([](auto parts) {
        auto& [target, name, tagger, when, message] = parts;
        return object::TagObject{target, std::move(name), std::move(tagger), when, std::move(message)};
      });
}

}  // namespace

Gen<object::ElementObject> arb_element_object() {
  const auto declaration = tuple_of(pattern("[a-z]{1,4}"), pattern("urn:[a-z]{2,6}:[a-z]{2,6}")).map([](auto parts) {
    return std::pair<std::string, std::string>(std::move(std::get<0>(parts)), std::move(std::get<1>(parts)));
  });
  // Children, the first of them sometimes repeated at the end, as identical siblings are.
  const auto children = tuple_of(vector_of(arb_content_hash(), 0, 2), booleans(0.25)).map([](auto parts) {
    auto& [hashes, repeat] = parts;
    // {x, y} becomes {x, y, x}, and an empty list stays empty. Appending an element of the vector
    // to itself is allowed by the standard even when the vector has to grow.
    if (repeat && !hashes.empty()) hashes.push_back(hashes.front());
    // A structured binding is not moved from implicitly on return, so without std::move the list
    // would be copied.
    return std::move(hashes);
  });
  // The inclusive hash is a draw like the others and is not computed from the element; a store
  // that recomputed it would not match.
  return tuple_of(pattern("[a-zA-Z][a-zA-Z0-9]{0,10}"), arb_namespace_uri(), optional_of(pattern("[a-z]{1,5}")),
                  vector_of(declaration, 0, 2), vector_of(arb_attribute(), 0, 4), children, arb_content_hash())
      .map([](auto parts) {
        auto& [local_name, uri, prefix, declarations, attributes, children, inclusive] = parts;
        return object::ElementObject{
            std::move(local_name), std::move(uri),      std::move(prefix), std::move(declarations),
            std::move(attributes), std::move(children), inclusive};
      });
}

Gen<HashedObject> arb_object() {
  const auto objects = one_of<Object>({
      {1, as_object(arb_element_object())},
      {1, as_object(arb_text_object())},
      {1, as_object(arb_comment_object())},
      {1, as_object(arb_pi_object())},
      {1, as_object(arb_document_object())},
      {1, as_object(arb_tree_object())},
      {1, as_object(arb_commit_object())},
      {1, as_object(arb_tag_object())},
  });
  const auto hashes = arb_content_hash();
  return objects.flat_map([hashes](Object object) {
    // The object is captured and copied into each result, not moved out, so the inner generator
    // can yield more than once.
    return hashes.map([object = std::move(object)](ContentHash hash) { return HashedObject(hash, object); });
  });
}

namespace {

// Builds the graph of arb_object_dag from its drawn parts.
class DagBuilder {
 public:
  // The pool supplies the keys in order. It must not be empty, because add takes a remainder by
  // its size, and it needs at least as many distinct hashes as there are objects, because wrapping
  // round would give one key to two objects.
  explicit DagBuilder(std::vector<ContentHash> pool) : pool_(std::move(pool)) {}

  // Returns the key so that a parent can link to it, which is why children have to be added before
  // their parents.
  ContentHash add(Object object) {
    const ContentHash hash = pool_[next_++ % pool_.size()];
    out_.emplace_back(hash, std::move(object));
    return hash;
  }
  ContentHash add_element(std::string name, std::vector<ContentHash> children) {
    // Looks at the key without using it up; add then takes the same one, so the element's
    // inclusive hash equals the key it is stored under. Nothing may be added between the two.
    const ContentHash hash = pool_[next_ % pool_.size()];
    object::ElementObject e;
    e.local_name = std::move(name);
    e.children = std::move(children);
    e.inclusive_hash = hash;
    return add(std::move(e));
  }
  const std::vector<ContentHash>& pool() const { return pool_; }
  // Moves the list out of the builder, so it comes after the last add.
  std::vector<HashedObject> take() { return std::move(out_); }

 private:
  std::vector<ContentHash> pool_;
  std::size_t next_ = 0;
  std::vector<HashedObject> out_;
};

// Adds the leaves first, then the elements above them, the root, the prologue and last the
// document. Each link is thus the key of an object already in the list.
std::pair<std::vector<HashedObject>, ContentHash> build_dag(std::vector<Object> leaves, std::vector<ContentHash> pool,
                                                            std::vector<std::string> names, bool prologue,
                                                            bool nested) {
  DagBuilder dag(std::move(pool));
  std::vector<ContentHash> leaf_hashes;
  for (auto& leaf : leaves) leaf_hashes.push_back(dag.add(std::move(leaf)));
  const std::size_t n = leaf_hashes.size();

  std::vector<ContentHash> root_children;
  // Makes a chain: h1 holds leaf 0, h2 holds h1 and leaf 1, and the root holds h2 and the
  // remaining leaves. It needs two leaves and two names; with exactly two leaves the inserted
  // range is empty.
  if (nested) {
    const ContentHash h1 = dag.add_element(names[0], {leaf_hashes[0]});
    const ContentHash h2 = dag.add_element(names[1], {h1, leaf_hashes[1]});
    root_children.push_back(h2);
    root_children.insert(root_children.end(), leaf_hashes.begin() + 2, leaf_hashes.end());
  } else {
    // Two leaves give 1 group, three to five give 2 and six give 3.
    const std::size_t groups = std::min<std::size_t>(n / 3, 3) + 1;
    for (std::size_t j = 1; j <= groups; ++j) {
      // Multiplying before dividing makes each group begin where the last one ended, so no leaf is
      // lost or shared. Five leaves in two groups split into 0 to 2 and 2 to 5, the end not
      // included.
      const std::size_t begin = n * (j - 1) / groups;
      const std::size_t end = n * j / groups;
      // Leaves out an element that would have no children, as with no leaves at all, where the
      // single group is empty.
      if (begin == end) continue;
      std::vector<ContentHash> children(leaf_hashes.begin() + static_cast<std::ptrdiff_t>(begin),
                                        leaf_hashes.begin() + static_cast<std::ptrdiff_t>(end));
      root_children.push_back(dag.add_element(names[(j - 1) % names.size()], std::move(children)));
    }
  }
  const ContentHash root = dag.add_element("root", std::move(root_children));

  std::vector<ContentHash> prologue_hashes;
  if (prologue) {
    prologue_hashes.push_back(dag.add(object::CommentObject{"generated prologue comment"}));
    // The lowest bit of the first pool hash decides on the second prologue node: a first byte of
    // 0x4a adds it, 0x4b does not. This takes no further draw, so the same parts give the same
    // graph.
    if ((dag.pool()[0].bytes()[0] & 1) == 0) prologue_hashes.push_back(dag.add(object::PIObject{"app", "version=1"}));
  }
  const ContentHash doc = dag.add(object::DocumentObject{root, std::move(prologue_hashes)});
  return {dag.take(), doc};
}

}  // namespace

Gen<std::pair<std::vector<HashedObject>, ContentHash>> arb_object_dag() {
  const auto leaf = one_of<Object>({
      {1, as_object(arb_text_object())},
      {1, as_object(arb_comment_object())},
      {1, as_object(arb_pi_object())},
  });
  // The sizes fit build_dag: the nested form reads leaves 0 and 1 and names 0 and 1. The largest
  // graph has 6 leaves, 3 groups, a root, 2 prologue nodes and a document, 13 keys in all, so the
  // pool of 20 distinct hashes does not wrap round.
  return tuple_of(vector_of(leaf, 2, 6), distinct_vector_of(arb_content_hash(), 20),
                  vector_of(pattern("[a-z]{1,6}"), 5, 5), booleans(0.4), booleans(0.3))
      .map([](auto parts) {
        auto& [leaves, pool, names, prologue, nested] = parts;
        return build_dag(std::move(leaves), std::move(pool), std::move(names), prologue, nested);
      });
}

Gen<AdversarialRefScenario> arb_adversarial_ref_scenario() {
  return tuple_of(pattern("[a-z]{1,3}"), pattern("[a-z]{1,3}"), pattern("[a-z]{1,5}")).map([](auto parts) {
    const auto& [a, b, c] = parts;
    // With "x", "y" and "q" the names end in "x%y" and "xqy". A "%" read as a wildcard would cover
    // the "q" and match the decoy, while a literal one does not.
    return AdversarialRefScenario{"refs/heads/" + a + "%" + b, "refs/heads/" + a + c + b};
  });
}

Gen<std::string> arb_branch_name() {
  const auto beyond_ascii = one_of<std::string>({{1, just<std::string>("\u00e9")}, {1, just<std::string>("\u65e5")}});
  // Each piece is one character, about eight in ten of them plain letters. A name therefore has at
  // most 8 characters but can take up to 24 bytes in UTF-8.
  const auto piece = one_of<std::string>({{8, pattern("[a-z]")}, {1, pattern("[_%]")}, {1, beyond_ascii}});
  return vector_of(piece, 1, 8).map([](const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) out += p;
    return out;
  });
}

Gen<StoreOp> arb_store_op() {
  // Wraps an alternative as a StoreOp, so that all the choices of one_of have the same type.
  const auto op = [](auto value) { return StoreOp{std::move(value)}; };
  // A put goes under a fresh hash or, one time in four, under one of four
  // hashes shared by the whole sequence: puts of stored hashes, committed and
  // rolled back.
  const auto put_hash = one_of<ContentHash>({
      {3, arb_content_hash()},
      {1, integers<int>(0, 3).map([](int i) { return ContentHash::from_canonical("shared put " + std::to_string(i)); })},
  });
  const auto prefix = one_of<std::string>(
      {{1, just<std::string>("refs/heads/")}, {1, just<std::string>("refs/tags/")}, {1, just<std::string>("")}});
  return one_of<StoreOp>({
      {4, tuple_of(put_hash, arb_object()).map([op](auto parts) {
         auto& [hash, put] = parts;
         // Only the object of the drawn pair is used; its own hash gives way to the one from
         // put_hash.
         return op(StoreOp::Put{hash, std::move(put.second)});
       })},
      {2, just(op(StoreOp::CommitTx{}))},
      {1, just(op(StoreOp::RollbackTx{}))},
      {2, tuple_of(arb_ref_name(), arb_content_hash()).map([op](auto parts) {
         return op(StoreOp::SetRef{std::move(std::get<0>(parts)), std::get<1>(parts)});
       })},
      {1, arb_ref_name().map([op](std::string name) { return op(StoreOp::DeleteRef{std::move(name)}); })},
      {2, tuple_of(arb_ref_name(), optional_of(arb_content_hash()), arb_content_hash()).map([op](auto parts) {
         auto& [name, expected, new_hash] = parts;
         // The expected hash is drawn without regard to what the ref holds, so a swap that names
         // one will rarely match; a swap that expects no ref succeeds when the name is still free.
         return op(StoreOp::CasRef{std::move(name), expected, new_hash});
       })},
      {1, prefix.map([op](std::string p) { return op(StoreOp::ListRefs{std::move(p)}); })},
  });
}

// Steps are drawn independently of each other, so a commit or rollback may come before any put,
// and a deletion may name a ref that was never set. Whatever runs the sequence has to allow for
// this.
Gen<std::vector<StoreOp>> arb_op_sequence() { return vector_of(arb_store_op(), 10, 49); }

}  // namespace korvane_repo::store::prop_strategies

std::string korvane_repo::store::proptest::detail::Shower<korvane_repo::object::ElementObject>::of(
    const korvane_repo::object::ElementObject& element) {
  const std::string form = Object(element).debug();  // "Element(ElementObject { .. })"
  constexpr std::string_view kCase = "Element(";
  // Cuts the 8 characters of "Element(" from the front and the closing parenthesis from the end,
  // hence the further 1. This depends on the exact form that Object::debug gives an element and
  // has to change with it.
  return form.substr(kCase.size(), form.size() - kCase.size() - 1);
}
