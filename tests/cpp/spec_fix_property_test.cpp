// Hash fixing over generated spec files: after both fixes every stored hash
// that drift reads is current, and no byte outside the hash values changed.
#include <gtest/gtest.h>

#include <random>

#include "spec/artifact.hpp"
#include "spec/assembly.hpp"
#include "spec/drift.hpp"
#include "spec/fix.hpp"
#include "spec/node_hash.hpp"
#include "support/spec_tree.hpp"
#include "support/volume.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

namespace fix = korvane_spec::fix;
namespace artifact = korvane_spec::artifact;
using korvane_test::SpecTree;

// A generated file: literal pieces with one hash value between each two.
struct Generated {
  // Starts with one empty piece so that lit() has something to append to before the first slot.
  // There is one piece more than there are values, which text() and slot_values() rely on when
  // they read pieces[i + 1].
  std::vector<std::string> pieces{""};
  std::vector<std::string> values;

  std::string text() const {
    std::string out = pieces[0];
    for (std::size_t i = 0; i < values.size(); ++i) out += values[i] + pieces[i + 1];
    return out;
  }
};

// Spec files with mappings written in the many ways authors write them:
// any prefix or a default namespace, nesting, repeated spec references and
// artifacts, ranges with or without end tags and line numbers, numbers with
// signs and leading zeros, both quote styles, any white space, references in
// values, repeated ids, and decoys in comments, CDATA sections and PIs.
class SpecGenerator {
 public:
  // The seed fixes the whole sequence of choices, so the seed printed with a failure brings back
  // the same files on the same standard library.
  explicit SpecGenerator(unsigned seed) : rng_(seed) {}

  // Draws on from where the last call left the engine, so a second call makes its own choices.
  // Resetting out_ first restores the single empty piece after the previous result was moved away.
  Generated file() {
    out_ = {};
    lit("<?xml version=\"1.0\"?>\n<spec:korvane xmlns:spec=\"urn:korvane:spec\" xmlns:art=\"urn:korvane:artifact\" "
        "xmlns:pr=\"urn:korvane:prose\" spec:index=\"index.xml\">\n");
    // Both files of a spec declare n0 to n2 with the same text, so the two bearers of an id don't
    // differ in content.
    for (int k = 0; k < 3; ++k) lit("<pr:p id=\"n" + std::to_string(k) + "\">node " + std::to_string(k) + "</pr:p>\n");
    for (int n = pick(6) + 1; n > 0; --n) {
      decoy();
      mapping(0);
    }
    lit("</spec:korvane>\n");
    return std::move(out_);
  }

 private:
  struct Form {
    std::string open;        // element name prefix, "art:" or "" or "a:"
    std::string declaration;  // declared on the mapping element
  };

  // Both bounds of the distribution are inclusive, hence n - 1; n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  // Returns a reference into `options`, which callers pass as a temporary, so the result must be
  // copied within the same expression, as they do. An option listed twice is drawn twice as often.
  template <typename T>
  const T& one_of(const std::vector<T>& options) {
    return options[static_cast<std::size_t>(pick(static_cast<int>(options.size())))];
  }

  void lit(std::string_view text) { out_.pieces.back() += text; }
  // Ends the current piece: the value goes into the slot and a new empty piece takes the text that
  // follows.
  void slot(std::string value) {
    out_.values.push_back(std::move(value));
    out_.pieces.emplace_back();
  }

  std::string space() { return one_of<std::string>({" ", " ", "\t", "\n    ", "\r\n ", "  "}); }
  std::string quote() { return chance(50) ? "\"" : "'"; }

  void attribute(std::string_view name, std::string_view value) {
    const std::string q = quote();
    lit(space() + std::string(name) + (chance(10) ? " = " : "=") + q + std::string(value) + q);
  }

  // The opening quote ends one piece and the closing quote begins the next. slot_values() needs
  // that order, since it finds the end of a value by the first character of the following piece;
  // no value offered here holds a quote.
  void hash_attribute(std::string_view name) {
    const std::string q = quote();
    lit(space() + std::string(name) + "=" + q);
    std::string stale = "sha256:";
    for (int i = 0; i < 64; ++i) stale += "0123456789abcdef"[pick(16)];
    // The value with &#58; reads as sha256:placeholder to a parser but stands otherwise in the
    // text, so a fixer can't find it by its parsed spelling alone. `stale` has the full form of a
    // hash with random digits.
    slot(one_of<std::string>({"sha256:placeholder", "sha256:placeholder", stale, "sha256:", "sha256&#58;placeholder",
                              "sha256:PLACEHOLDER"}));
    lit(q);
  }

  void decoy() {
    // Two of the five draws add nothing. Decoys go in through lit(), so a hash written into one
    // shows up as a changed piece.
    switch (pick(5)) {
      case 0: lit("<!-- <art:mapping id=\"m1\"><art:spec-ref node-hash=\"sha256:placeholder\"/> -->\n"); break;
      case 1: lit("<pr:p><![CDATA[<art:range start-line=\"1\" hash=\"sha256:placeholder\"/></art:mapping>]]></pr:p>\n"); break;
      case 2: lit("<?note id=\"m2\" <art:artifact path=\"b.c\"> ?>\n"); break;
      default: break;
    }
  }

  // The spellings mean the same number: 7 can come out as 7, 07 or +7.
  std::string number(int value) {
    const std::string text = std::to_string(value);
    return one_of<std::string>({text, text, "0" + text, "+" + text});
  }

  void range(const std::string& p) {
    lit("<" + p + "range");
    // Starts run from 1 to 8 and ends reach at most 11, one past the ten lines of a.c and far past
    // the two of b.c, so ranges beyond the end of a file can occur too.
    const int start = pick(8) + 1;
    if (chance(80)) attribute("start-line", number(start));
    if (chance(70)) attribute("end-line", number(start + pick(4)));
    if (chance(85)) hash_attribute("hash");
    if (chance(50)) {
      lit(space() + "/>");
    } else {
      lit("></" + p + "range>");
    }
  }

  void artifact_element(const std::string& p) {
    lit("<" + p + "artifact");
    // The test writes a.c and b.c but not gone.c, so ranges of gone.c have no file to hash.
    attribute("path", one_of<std::string>({"a.c", "a.c", "b.c", "gone.c"}));
    lit(">");
    for (int n = pick(4); n > 0; --n) {
      range(p);
      if (chance(20)) lit("<!-- <" + p + "range hash=\"sha256:placeholder\"/> -->");
    }
    lit("</" + p + "artifact>");
  }

  void spec_ref(const std::string& p) {
    lit("<" + p + "spec-ref");
    // "missing" is the id of no node, and "n&#49;" reads as n1.
    attribute("node", one_of<std::string>({"n0", "n1", "n2", "n1", "missing", "n&#49;"}));
    if (chance(85)) hash_attribute("node-hash");
    lit("/>");
  }

  void mapping(int depth) {
    const Form form = one_of<Form>({{"art:", ""},
                                    {"art:", ""},
                                    {"a:", " xmlns:a=\"urn:korvane:artifact\""},
                                    {"", " xmlns=\"urn:korvane:artifact\""}});
    const std::string& p = form.open;
    lit("<" + p + "mapping" + form.declaration);
    attribute("id", "m" + std::to_string(pick(4)));
    lit(">\n");
    for (int n = pick(5) + 1; n > 0; --n) {
      switch (pick(5)) {
        case 0: spec_ref(p); break;
        case 1:
        case 2: artifact_element(p); break;
        case 3:
          // Depth stops at 2, so mappings nest at most three deep and the recursion ends.
          if (depth < 2) mapping(depth + 1);
          break;
        default: lit("<" + p + "coverage>partial</" + p + "coverage><!-- node-hash=\"sha256:placeholder\" -->"); break;
      }
      lit("\n");
    }
    lit("</" + p + "mapping>\n");
  }

  std::mt19937 rng_;
  Generated out_;
};

// The values now standing in the slots of `generated`, or why the text no
// longer matches its pieces.
std::expected<std::vector<std::string>, std::string> slot_values(std::string_view text, const Generated& generated) {
  std::vector<std::string> values;
  const auto& pieces = generated.pieces;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!text.starts_with(pieces[i])) return std::unexpected("piece " + std::to_string(i) + " changed");
    text.remove_prefix(pieces[i].size());
    if (i + 1 == pieces.size()) break;
    // pieces[i + 1] isn't empty, because hash_attribute() writes the closing quote straight after
    // the slot.
    const std::size_t end = text.find(pieces[i + 1].front());  // the closing quote
    values.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  if (!text.empty()) return std::unexpected("text after the last piece");
  return values;
}

bool is_hash(std::string_view value) {
  // 71 is the 7 characters of "sha256:" and 64 hex digits.
  return value.size() == 71 && value.starts_with("sha256:") &&
         value.substr(7).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Every hash that drift reads (a node hash whose node exists, a range hash
// whose file exists) equals its current value.
void expect_all_current(const std::vector<std::filesystem::path>& files, const std::filesystem::path& base,
                        unsigned seed) {
  const auto combined = korvane_spec::assembly::assemble_combined(files).value();
  const fix::NodeIndex index(combined.root);
  const auto mappings = artifact::collect_artifact_mappings(files).value();
  for (const auto& m : mappings) {
    if (const auto current = fix::current_node_hash(index, m); current && m.node_hash) {
      EXPECT_EQ(*m.node_hash, *current) << "seed " << seed << ", mapping " << m.id;
    }
    for (const auto& r : m.ranges) {
      const auto file = artifact::resolve_artifact_path(r.artifact_path, base, std::nullopt);
      if (!r.hash || !std::filesystem::exists(file)) continue;
      EXPECT_EQ(*r.hash, artifact::range_hash(file, r).value().to_prefixed()) << "seed " << seed << ", mapping " << m.id;
    }
  }
}

TEST(FixProperty, EveryReadHashIsCurrentAndNoOtherByteChanges) {
  const unsigned seeds = korvane::testing::volume(100u, 20u);
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SpecTree t;
    t.write("a.c", "alpha\nbeta\ngamma\ndelta\nepsilon\nzeta\neta\ntheta\niota\nkappa\n");
    t.write("b.c", "one\r\ntwo\r\n");
    SpecGenerator generator(seed);
    const Generated first = generator.file();
    const Generated second = generator.file();
    t.write("f1.xml", first.text());
    t.write("f2.xml", second.text());
    // Seeds divisible by 5 add a second entry for f1.xml, so the counts below also cover a file
    // listed twice.
    t.write("index.xml", korvane_test::index_file({"f1.xml", "f2.xml"}, seed % 5 == 0 ? "  <idx:file href=\"f1.xml\"/>\n" : ""));

    ::testing::internal::CaptureStderr();
    const auto nodes = fix::fix_node_hashes(t.root());
    const auto ranges = fix::fix_artifact_hashes(t.root());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(nodes) << "seed " << seed << ": " << nodes.error().display();
    ASSERT_TRUE(ranges) << "seed " << seed << ": " << ranges.error().display();

    std::size_t changed = 0;
    for (const auto& [name, generated] : {std::pair{"f1.xml", &first}, std::pair{"f2.xml", &second}}) {
      const std::string text = t.read(name);
      const auto values = slot_values(text, *generated);
      ASSERT_TRUE(values) << "seed " << seed << ", " << name << ": " << values.error() << "\n" << text;
      for (std::size_t i = 0; i < values->size(); ++i) {
        if ((*values)[i] == generated->values[i]) continue;
        ++changed;
        EXPECT_TRUE(is_hash((*values)[i])) << "seed " << seed << ": " << (*values)[i];
      }
    }
    // Ties the reports to the text: a fix reported but not written, or a value changed without a
    // report, breaks the equality.
    EXPECT_EQ(changed, nodes->fixed_count + ranges->fixed_count) << "seed " << seed;
    expect_all_current({t / "f1.xml", t / "f2.xml"}, t.root(), seed);
    EXPECT_EQ(korvane_spec::drift::check_drift(t.root(), std::nullopt).value().drifted_count, 0u) << "seed " << seed;
  }
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
