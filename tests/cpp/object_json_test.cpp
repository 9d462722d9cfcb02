/*
 * Pins the JSON form of repository objects in both directions. Golden pairs of object and text are
 * written, measured and read back, so serialize, serialized_size and deserialize must agree with
 * one another and with fixed bytes. Further tests cover what reading accepts beyond the written
 * form: other member order, spacing, unknown members and missing optional ones. A table of
 * rejected inputs fixes the error messages, and separate tests fix the reported lines and columns.
 * The last tests read objects out of a larger text through a shared reader and feed in cut and
 * randomly altered texts.
 */
#include <gtest/gtest.h>

#include <random>

#include "repo/model/object.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using namespace korvane_repo::object;

ContentHash parse(std::string_view text) { return ContentHash::from_str(text).value(); }

// Reading an object takes nothing but its text, so these digests need only be well formed; the
// objects they refer to are not looked up. The JSON literals in golden() repeat them in full and
// must change with them.
constexpr std::string_view kHello = "sha256:185f8db32271fe25f561a6fc938b2e264306ec304eda518007d1764826381969";
constexpr std::string_view kNote = "sha256:d52ff8edc8f452dbdb32cabffffd5ff07886322e9034a3f291260a1187a9bebc";
constexpr std::string_view kCommit = "sha256:283111aa5f1c83ce7d6ecbff8f102c9a70f8e54b22db06a5bacaa5cc130ee416";
const Author kAuthor{"Example Author", "example-author"};

struct Golden {
  const char* name;
  Object object;
  std::string json;
};

std::vector<Golden> golden() {
  return {
      {"Element",
       ElementObject{
           .local_name = "note",
           .namespace_uri = "urn:example:notes",
           .namespace_prefix = "d",
           .extra_namespaces = {{"x", "urn:example:extra"}},
           .attributes = {{"lang", std::nullopt, std::nullopt, "en"}},
           .children = {parse(kHello)},
           .inclusive_hash = parse("sha256:5f72b2ac2bb894da39843d01ea870b43b8a1a12ef5a4d9052011d055d15ca260")},
       R"({"Element":{"local_name":"note","namespace_uri":"urn:example:notes","namespace_prefix":"d","extra_namespaces":[["x","urn:example:extra"]],"attributes":[{"local_name":"lang","namespace_uri":null,"namespace_prefix":null,"value":"en"}],"children":["sha256:185f8db32271fe25f561a6fc938b2e264306ec304eda518007d1764826381969"],"inclusive_hash":"sha256:5f72b2ac2bb894da39843d01ea870b43b8a1a12ef5a4d9052011d055d15ca260"}})"},
      {"Commit",
       CommitObject{.tree = parse("sha256:01a69ad4ca66ebebd8fc22725e20358dd0ecdcd438746c6e546473cd4810b78b"),
                    .parents = {parse(kCommit)},
                    .author = kAuthor,
                    .timestamp = {1'741'944'413, 589'793'000},
                    .message = "Add note"},
       R"({"Commit":{"tree":"sha256:01a69ad4ca66ebebd8fc22725e20358dd0ecdcd438746c6e546473cd4810b78b","parents":["sha256:283111aa5f1c83ce7d6ecbff8f102c9a70f8e54b22db06a5bacaa5cc130ee416"],"author":{"name":"Example Author","email":"example-author"},"timestamp":"2025-03-14T09:26:53.589793Z","message":"Add note"}})"},
      {"Text", TextObject{"Hello"}, R"({"Text":{"content":"Hello"}})"},
      {"Comment", CommentObject{" line one\nline two \"quoted\" \x01 caf\xc3\xa9 "},
       "{\"Comment\":{\"content\":\" line one\\nline two \\\"quoted\\\" \\u0001 caf\xc3\xa9 \"}}"},
      {"PI", PIObject{"page-break", std::nullopt}, R"({"PI":{"target":"page-break","data":null}})"},
      {"Document", DocumentObject{parse(kNote), {}},
       R"({"Document":{"root":"sha256:d52ff8edc8f452dbdb32cabffffd5ff07886322e9034a3f291260a1187a9bebc","prologue":[]}})"},
      {"Tree",
       TreeObject{{{"notes/note.xml",
                    parse("sha256:1a19868d3b6b3f57f523b3202b9ae40155dc1491b3727c608f573acc615d9a0c")}}},
       R"({"Tree":{"entries":[{"path":"notes/note.xml","document":"sha256:1a19868d3b6b3f57f523b3202b9ae40155dc1491b3727c608f573acc615d9a0c"}]}})"},
      {"Tag",
       TagObject{.target = parse(kCommit),
                 .name = "first-release",
                 .tagger = kAuthor,
                 .timestamp = {1'741'946'400, 0},
                 .message = "First release"},
       R"({"Tag":{"target":"sha256:283111aa5f1c83ce7d6ecbff8f102c9a70f8e54b22db06a5bacaa5cc130ee416","name":"first-release","tagger":{"name":"Example Author","email":"example-author"},"timestamp":"2025-03-14T10:00:00Z","message":"First release"}})"},
  };
}

class GoldenForm : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenForm, WritesTheExactBytesAndReadsThemBack) {
  const Golden& g = GetParam();
  EXPECT_EQ(g.object.serialize(), g.json);
  // The size is computed by a separate call, so it is compared with the golden text too, not just
  // with what serialize returned.
  EXPECT_EQ(g.object.serialized_size(), g.json.size());
  const auto back = Object::deserialize(g.json);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, g.object);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GoldenForm, ::testing::ValuesIn(golden()),
                         [](const auto& info) { return std::string(info.param.name); });

// Objects of every kind whose texts hold each byte value once, with lists and
// optional members empty, absent, single and several.
std::vector<Object> counted_objects() {
  std::vector<Object> objects;
  for (int byte = 0; byte < 256; ++byte) {
    // The count constructor of std::string keeps a zero byte, which a C string would end at. From
    // 128 upwards the byte alone is not valid UTF-8; that is acceptable here because these objects
    // are written and counted but not read back.
    const std::string text = "a" + std::string(1, static_cast<char>(byte)) + "z";
    objects.emplace_back(TextObject{text});
    objects.emplace_back(CommentObject{text + text});
    objects.emplace_back(PIObject{text, byte % 2 ? std::optional<std::string>(text) : std::nullopt});
    // The two remainders run through each combination of URI and prefix: byte 1 has only a URI,
    // byte 3 has neither, byte 5 has both, and byte 15 has only a prefix. Null and a quoted string
    // differ in length, so each combination matters to the count.
    objects.emplace_back(ElementObject{.local_name = text,
                                       .namespace_uri = byte % 3 ? std::optional<std::string>(text) : std::nullopt,
                                       .namespace_prefix = byte % 5 ? std::nullopt : std::optional<std::string>(text),
                                       .extra_namespaces = {{text, "urn:" + text}},
                                       .attributes = {{text, std::nullopt, "p", text}, {"b", text, std::nullopt, ""}},
                                       .children = {parse(kHello), parse(kNote)},
                                       .inclusive_hash = parse(kNote)});
    objects.emplace_back(TreeObject{{{text, parse(kHello)}, {"b/" + text, parse(kNote)}}});
    // Even bytes carry a fraction of a second and odd ones a whole second, so the count meets
    // timestamps of different lengths.
    objects.emplace_back(CommitObject{.tree = parse(kHello),
                                      .parents = {},
                                      .author = {text, text},
                                      .timestamp = {1'741'944'413 + byte, byte % 2 ? 0u : 589'793'000u},
                                      .message = text});
    // One nanosecond needs a fraction of nine digits, the longest case for a timestamp within a
    // normal second.
    objects.emplace_back(
        TagObject{.target = parse(kCommit), .name = text, .tagger = {"n", text}, .timestamp = {byte, 1}});
  }
  objects.emplace_back(ElementObject{.local_name = "", .inclusive_hash = parse(kHello)});
  objects.emplace_back(DocumentObject{parse(kNote), {parse(kHello), parse(kNote), parse(kCommit)}});
  objects.emplace_back(CommitObject{.tree = parse(kHello), .parents = {parse(kCommit), parse(kNote)}});
  objects.emplace_back(TreeObject{});
  return objects;
}

TEST(ObjectJson, CountsTheBytesItWrites) {
  for (const auto& object : counted_objects())
    EXPECT_EQ(object.serialized_size(), object.serialize().size()) << object.serialize();
}

// Measures the literal itself. GoldenForm ties the serializer to that literal, so the two tests
// together fix the size of the written object.
TEST(ObjectJson, ElementExampleIs412Bytes) { EXPECT_EQ(golden()[0].json.size(), 412u); }

// This overload adds to the string and leaves what is already there. It writes no separator and
// does not close the surrounding object, so the caller adds the last brace.
TEST(ObjectJson, SerializeAppendsAsAMemberValue) {
  std::string out = R"({"id":1,"object":)";
  Object(TextObject{"x"}).serialize(out);
  out += '}';
  EXPECT_EQ(out, R"({"id":1,"object":{"Text":{"content":"x"}}})");
}

TEST(ObjectJson, EmptyAndAbsentMembersAreWritten) {
  EXPECT_EQ(Object(ElementObject{.local_name = "a"}).serialize(),
            R"({"Element":{"local_name":"a","namespace_uri":null,"namespace_prefix":null,"extra_namespaces":[],)"
            R"("attributes":[],"children":[],"inclusive_hash":"sha256:)" +
                std::string(64, '0') + "\"}}");
  EXPECT_TRUE(Object(ElementObject{.local_name = "a", .namespace_uri = "urn:d"})
                  .serialize()
                  .starts_with(R"({"Element":{"local_name":"a","namespace_uri":"urn:d","namespace_prefix":null,)"));
  // Searches for fragments because the other members are not the subject here. Zero seconds and
  // zero nanoseconds give the epoch with no fraction at all.
  const auto commit = Object(CommitObject{.timestamp = {0, 0}}).serialize();
  EXPECT_NE(commit.find(R"("parents":[])"), std::string::npos);
  EXPECT_NE(commit.find(R"("timestamp":"1970-01-01T00:00:00Z")"), std::string::npos);
}

TEST(ObjectJson, ReadingIsLenientAboutOrderSpacingAndUnknownMembers) {
  // Copies the object, because the vector returned by golden() is gone at the end of this
  // statement.
  const Object expected = golden()[1].object;
  // The time is given with an offset: 10:26:53 at +01:00 is 09:26:53Z, the golden instant. The
  // parent hash is in upper-case hex. Neither spelling is remembered, so writing the object again
  // gives the golden text, with the unknown members gone.
  const auto read = Object::deserialize(
      " \n{ \"Commit\" :\t{\r\n \"message\":\"Add note\", \"extra\": {\"deep\": [1, 2.5e3, true, null, \"s\"]},"
      " \"timestamp\": \"2025-03-14T10:26:53.589793+01:00\", \"author\": {\"email\": \"example-author\","
      " \"name\": \"Example Author\", \"x\": []}, \"parents\": [\"sha256:283111AA5F1C83CE7D6ECBFF8F102C9A70F8E54B22DB"
      "06A5BACAA5CC130EE416\"], \"tree\": \"sha256:01a69ad4ca66ebebd8fc22725e20358dd0ecdcd438746c6e546473cd4810b78b\""
      " } } \n\t");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, expected);
  EXPECT_EQ(read->serialize(), golden()[1].json);
}

TEST(ObjectJson, MissingOptionalMembersTakeTheirDefaults) {
  // The element leaves out its namespace, prefix and extra namespaces, and the attribute its
  // namespace and prefix. The attribute list, the children and the inclusive hash are present
  // because reading fails without them.
  const auto element = Object::deserialize(
      R"({"Element":{"local_name":"a","attributes":[{"local_name":"k","value":"v"}],"children":[],)"
      R"("inclusive_hash":"sha256:0000000000000000000000000000000000000000000000000000000000000000"}})");
  ASSERT_TRUE(element) << element.error().display();
  EXPECT_EQ(*element, Object(ElementObject{.local_name = "a", .attributes = {{"k", {}, {}, "v"}}}));
  EXPECT_EQ(Object::deserialize(R"({"PI":{"target":"t"}})").value(), Object(PIObject{"t", std::nullopt}));
  // Empty data stays present and empty, unlike the missing data in the line above. A reader that
  // merged the two would change the object, though not its identity.
  EXPECT_EQ(Object::deserialize(R"({"PI":{"target":"t","data":""}})").value(), Object(PIObject{"t", ""}));
  const auto document = Object::deserialize(std::string(R"({"Document":{"root":")") + std::string(kNote) + "\"}}");
  EXPECT_EQ(document.value(), Object(DocumentObject{parse(kNote), {}}));
}

TEST(ObjectJson, ListsKeepTheirOrderAndDuplicates) {
  // Filled directly, not through new_, so the entries stay unsorted and the path b occurs twice.
  // Reading must not sort or merge them: a tree's identity follows its stored order, so tidying up
  // here would give the stored object another identity.
  const TreeObject unsorted{{{"b", parse(kNote)}, {"a", parse(kNote)}, {"b", parse(kHello)}}};
  const auto back = Object::deserialize(Object(unsorted).serialize());
  EXPECT_EQ(back.value(), Object(unsorted));
  const CommitObject merge{.parents = {parse(kCommit), parse(kNote), parse(kCommit)}, .timestamp = {5, 1}};
  EXPECT_EQ(Object::deserialize(Object(merge).serialize()).value(), Object(merge));
}

TEST(ObjectJson, SubSecondTimestampsSurviveTheRoundTrip) {
  // The seconds value is 2016-12-31T23:59:59Z, just before a leap second. With 1'500'000'000
  // nanoseconds the time lies half a second into that leap second; it must come back in the same
  // form and not be carried over into the next day.
  for (const std::uint32_t nanos : {0u, 1u, 500'000'000u, 589'793'000u, 999'999'999u, 1'500'000'000u}) {
    const Object tag(TagObject{.timestamp = {1'483'228'799, nanos}});
    EXPECT_EQ(Object::deserialize(tag.serialize()).value(), tag) << nanos;
  }
}

struct Rejected {
  const char* name;
  std::string json;
  std::string message;  // without the position suffix
};

// Supplies the required element members except inclusive_hash, which the caller has to include if
// reading should get past the missing-field check. The fixed part ends in a comma, so members must
// not be empty.
std::string element_with(std::string_view members) {
  return R"({"Element":{"local_name":"a","attributes":[],"children":[],)" + std::string(members) + "}}";
}

// Carries its own JSON quotes, so it can be spliced in directly as a member value. Being well
// formed, it lets reading go on to the fault that the case is about.
const std::string kZeroHash = R"("sha256:0000000000000000000000000000000000000000000000000000000000000000")";
const std::string kKinds = "`Element`, `Text`, `Comment`, `PI`, `Document`, `Tree`, `Commit`, `Tag`";

class ReadFailure : public ::testing::TestWithParam<Rejected> {};

TEST_P(ReadFailure, GivesItsMessageAndPosition) {
  const auto result = Object::deserialize(GetParam().json);
  ASSERT_FALSE(result) << result->serialize();
  EXPECT_EQ(result.error().message, GetParam().message);
  // The expected suffix is built from the error's own line and column, so this checks how display
  // joins the parts, not whether the position is right. The exact positions are checked in
  // MemberNamesReadInEveryForm and PositionsCountLinesAndBytes.
  EXPECT_EQ(result.error().display(), GetParam().message + " at line " + std::to_string(result.error().line) +
                                          " column " + std::to_string(result.error().column));
}

// Several inputs have more than one fault, and the message shows which is reported first. A wrong
// type is reported when the value is met, before missing members are checked: AttributeNotARecord
// also lacks children and inclusive_hash. Among missing members a fixed order decides, so
// MissingFirstInTableOrder names attributes although three are absent. An explicit null is refused
// for a list that may be left out, as PrologueNull shows. Unknown members are still parsed, so a
// bad value or 200 nested arrays inside one is an error.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadFailure,
    ::testing::Values(
        Rejected{"Empty", "", "EOF while parsing a value"},
        Rejected{"OnlySpace", " \n ", "EOF while parsing a value"},
        Rejected{"BareKindName", R"("Text")", "invalid type: unit variant, expected newtype variant"},
        Rejected{"BareOtherString", R"("text")", "unknown variant `text`, expected one of " + kKinds},
        Rejected{"Array", R"([{"Text":{"content":"x"}}])", "expected value"},
        Rejected{"Number", "42", "expected value"},
        Rejected{"KindInOtherCase", R"({"element":{}})", "unknown variant `element`, expected one of " + kKinds},
        Rejected{"SecondMember", R"({"Text":{"content":"x"},"Text":{"content":"y"}})", "expected value"},
        Rejected{"UnclosedObject", R"({"Text":{"content":"x"})", "EOF while parsing an object"},
        Rejected{"TrailingBytes", R"({"Text":{"content":"x"}} x)", "trailing characters"},
        Rejected{"TwoObjects", R"({"Text":{"content":"x"}}{})", "trailing characters"},
        Rejected{"RecordAsString", R"({"Text":"x"})", "invalid type: string \"x\", expected struct TextObject"},
        Rejected{"RecordAsNull", R"({"PI":null})", "invalid type: null, expected struct PIObject"},
        Rejected{"RecordAsArray", R"({"Tree":[[]]})", "invalid type: sequence, expected struct TreeObject"},
        Rejected{"RecordAsBoolean", R"({"Tag":true})", "invalid type: boolean `true`, expected struct TagObject"},
        Rejected{"ContentAsNumber", R"({"Text":{"content":12}})", "invalid type: integer `12`, expected a string"},
        Rejected{"ContentAsFloat", R"({"Text":{"content":-1.5}})",
                 "invalid type: floating point `-1.5`, expected a string"},
        Rejected{"ContentAsNull", R"({"Comment":{"content":null}})", "invalid type: null, expected a string"},
        Rejected{"ContentAsMap", R"({"Comment":{"content":{}}})", "invalid type: map, expected a string"},
        Rejected{"MissingContent", R"({"Text":{}})", "missing field `content`"},
        Rejected{"DuplicateContent", R"({"Text":{"content":"x","content":"x"}})", "duplicate field `content`"},
        Rejected{"MissingChildren", R"({"Element":{"local_name":"a","attributes":[],"inclusive_hash":)" + kZeroHash +
                                        "}}",
                 "missing field `children`"},
        Rejected{"MissingFirstInTableOrder", R"({"Element":{"local_name":"a"}})", "missing field `attributes`"},
        Rejected{"MissingParents",
                 R"({"Commit":{"tree":)" + kZeroHash +
                     R"(,"author":{"name":"a","email":"b"},"timestamp":"2025-03-14T09:26:53Z","message":""}})",
                 "missing field `parents`"},
        Rejected{"MissingRoot", R"({"Document":{"prologue":[]}})", "missing field `root`"},
        Rejected{"MissingTimestamp",
                 R"({"Tag":{"target":)" + kZeroHash + R"(,"name":"n","tagger":{"name":"a","email":"b"},"message":""}})",
                 "missing field `timestamp`"},
        Rejected{"MissingAuthorEmail",
                 R"({"Commit":{"tree":)" + kZeroHash +
                     R"(,"parents":[],"author":{"name":"a"},"timestamp":"2025-03-14T09:26:53Z","message":""}})",
                 "missing field `email`"},
        Rejected{"AuthorAsString",
                 R"({"Commit":{"tree":)" + kZeroHash + R"(,"parents":[],"author":"a <b>"}})",
                 "invalid type: string \"a <b>\", expected struct Author"},
        Rejected{"ExtraNamespacesNull", element_with(R"("inclusive_hash":)" + kZeroHash + R"(,"extra_namespaces":null)"),
                 "invalid type: null, expected a sequence"},
        Rejected{"PrologueNull", R"({"Document":{"root":)" + kZeroHash + R"(,"prologue":null}})",
                 "invalid type: null, expected a sequence"},
        Rejected{"PairOfOne", element_with(R"("extra_namespaces":[["x"]],"inclusive_hash":)" + kZeroHash),
                 "invalid length 1, expected a tuple of size 2"},
        Rejected{"PairOfThree", element_with(R"("extra_namespaces":[["x","u","v"]],"inclusive_hash":)" + kZeroHash),
                 "invalid length 3, expected a tuple of size 2"},
        Rejected{"PairAsString", element_with(R"("extra_namespaces":["x"],"inclusive_hash":)" + kZeroHash),
                 "invalid type: string \"x\", expected a tuple of size 2"},
        Rejected{"PairWithNull", element_with(R"("extra_namespaces":[["x",null]],"inclusive_hash":)" + kZeroHash),
                 "invalid type: null, expected a string"},
        Rejected{"AttributeNotARecord", R"({"Element":{"local_name":"a","attributes":[1]}})",
                 "invalid type: integer `1`, expected struct Attribute"},
        Rejected{"EntryNotARecord", R"({"Tree":{"entries":[["a.xml"]]}})",
                 "invalid type: sequence, expected struct TreeEntry"},
        Rejected{"HashWithoutPrefix", R"({"Document":{"root":"abc"}})",
                 "invalid hash format: expected sha256: prefix, got: abc"},
        Rejected{"HashTooShort", R"({"Document":{"root":"sha256:00"}})",
                 "invalid hash format: expected 64 hex chars, got 2"},
        Rejected{"HashAsNumber", R"({"Document":{"root":7}})", "invalid type: integer `7`, expected a string"},
        Rejected{"TimestampAsNumber",
                 R"({"Tag":{"target":)" + kZeroHash + R"(,"name":"n","tagger":{"name":"a","email":"b"},"timestamp":0}})",
                 "invalid type: integer `0`, expected an RFC 3339 formatted date and time string"},
        Rejected{"TimestampWithoutOffset",
                 R"({"Tag":{"target":)" + kZeroHash +
                     R"(,"name":"n","tagger":{"name":"a","email":"b"},"timestamp":"2025-03-14T09:26:53"}})",
                 "input is not enough for unique date and time"},
        Rejected{"TimestampImpossible",
                 R"({"Tag":{"target":)" + kZeroHash +
                     R"(,"name":"n","tagger":{"name":"a","email":"b"},"timestamp":"2025-02-30T09:26:53Z"}})",
                 "no possible date and time matching input"},
        Rejected{"UnknownMemberWithBadValue", R"({"Text":{"content":"x","other":[1,}}})", "expected value"},
        Rejected{"MissingColon", R"({"Text":{"content" "x"}})", "expected `:`"},
        Rejected{"MissingComma", R"({"PI":{"target":"x" "data":null}})", "expected `,` or `}`"},
        Rejected{"TrailingComma", R"({"PI":{"target":"x",}})", "trailing comma"},
        Rejected{"UnterminatedString", R"({"Text":{"content":"x)", "EOF while parsing a string"},
        Rejected{"RawControlCharacter", "{\"Text\":{\"content\":\"a\tb\"}}",
                 "control character (\\u0000-\\u001F) found while parsing a string"},
        Rejected{"BadEscape", R"({"Text":{"content":"\q"}})", "invalid escape"},
        Rejected{"LoneSurrogate", R"({"Text":{"content":"\ud800x"}})", "lone leading surrogate in hex escape"},
        Rejected{"InvalidUtf8", "{\"Text\":{\"content\":\"\xff\"}}", "invalid unicode code point"},
        Rejected{"BadLiteral", R"({"PI":{"target":"t","data":nul}})", "expected ident"},
        Rejected{"KeyNotAString", R"({"Text":{content:"x"}})", "key must be a string"},
        Rejected{"DeepUnknownMember",
                 R"({"Text":{"content":"x","deep":)" + std::string(200, '[') + std::string(200, ']') + "}}",
                 "recursion limit exceeded"}),
    [](const auto& info) { return std::string(info.param.name); });

// Member names in every form they may take: plain, escaped, spaced, cut off or
// malformed; each read gives the object or the error, with its position.
TEST(ObjectJson, MemberNamesReadInEveryForm) {
  const std::string text = R"({"Text":{"content":"x"}})";
  // The second string is either the object as written again or the full error with its position.
  // Columns count bytes consumed: the case cut off after the closing quote of content ends at
  // column 18, and one more space makes it 19. An escaped name is compared after decoding, so it
  // also counts as a duplicate, reported five columns later because the escape takes six bytes
  // instead of one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"Text":{"content":"x"}})", text},
      {R"({"Text":{"con\u0074ent":"x"}})", text},
      {R"({"Text":{"content" : "x"}})", text},
      {"{\"Text\":{\"content\"\n:\"x\"}}", text},
      {R"({"Text":{"content":"x","":1}})", text},
      {R"({"Text":{"\"":1,"content":"x"}})", text},
      {R"({"Text":{"content":"x","a_long_unknown_member":{"a":[1,{"b":null}]}}})", text},
      {R"({"Text":{"content")", "EOF while parsing an object at line 1 column 18"},
      {R"({"Text":{"content" )", "EOF while parsing an object at line 1 column 19"},
      {R"({"Text":{"content)", "EOF while parsing a string at line 1 column 17"},
      {R"({"Text":{"content" "x"}})", "expected `:` at line 1 column 20"},
      {"{\"Text\":{\"c\tontent\":\"x\"}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {"{\"Text\":{\"cont\xc3\xa9nt\":\"x\"}}", "missing field `content` at line 1 column 24"},
      {"{\"Text\":{\"cont\xffnt\":\"x\"}}", "invalid unicode code point at line 1 column 18"},
      {R"({"Text":{"content":"x","content":"y"}})", "duplicate field `content` at line 1 column 33"},
      {R"({"Text":{"content":"x","con\u0074ent":"y"}})", "duplicate field `content` at line 1 column 38"},
      {R"({"Text":{"content":"x","k\ud800":1}})", "lone leading surrogate in hex escape at line 1 column 31"},
      {R"({"Text":{"content":"x","k":}})", "expected value at line 1 column 28"},
  };
  for (const auto& [json, expected] : cases) {
    const auto read = Object::deserialize(json);
    EXPECT_EQ(read ? read->serialize() : read.error().display(), expected) << json;
  }
}

TEST(ObjectJson, PositionsCountLinesAndBytes) {
  const auto result = Object::deserialize("{\"Text\":\n  {\"content\":\n    12}}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "invalid type: integer `12`, expected a string at line 3 column 6");
  const auto missing = Object::deserialize(R"({"Text":{}})");
  EXPECT_EQ(missing.error().display(), "missing field `content` at line 1 column 10");
  EXPECT_EQ(Object::deserialize("").error().display(), "EOF while parsing a value at line 1 column 0");
}

TEST(ObjectJson, ReadingInsideALargerText) {
  const std::string text = R"([{"Text":{"content":"a"}} , {"PI":{"target":"t"}}])";
  korvane_repo::json::Reader in(text);
  std::vector<Object> objects;
  // read_array handles the brackets and commas and calls the function for each element. This
  // overload of deserialize takes one object from the reader's current position and leaves the
  // rest, whereas the one for a whole text rejects trailing characters. An error is passed on so
  // that the outer read fails with it.
  const auto read = in.read_array("a sequence", [&]() -> korvane_repo::json::ReadResult<void> {
    auto object = Object::deserialize(in);
    if (!object) return std::unexpected(object.error());
    objects.push_back(*object);
    return {};
  });
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_TRUE(in.finish());
  EXPECT_EQ(objects, (std::vector<Object>{TextObject{"a"}, PIObject{"t", std::nullopt}}));
}

// Every cut of a valid text and random byte changes give an error or an object
// that writes and reads back equal; none may crash.
TEST(ObjectJson, DamagedTextsNeverCrash) {
  // The fixed seed gives the same sequence in each run, so a failing input can be reproduced.
  std::mt19937 random(11);
  for (const Golden& g : golden()) {
    // The cut stays below the full size, so at least the final brace is missing and no prefix can
    // be a complete object.
    for (std::size_t cut = 0; cut < g.json.size(); ++cut)
      EXPECT_FALSE(Object::deserialize(std::string_view(g.json).substr(0, cut))) << cut;
    for (int round = 0; round < 300; ++round) {
      std::string text = g.json;
      const int changes = 1 + static_cast<int>(random() % 4);
      // Positions may repeat and a new byte may equal the old one, so a text can end up valid or
      // even unchanged. That is why success is not treated as a failure below.
      for (int c = 0; c < changes; ++c) text[random() % text.size()] = static_cast<char>(random() % 256);
      const auto read = Object::deserialize(text);
      if (!read) continue;
      // A changed letter inside a string can still give a valid object. What was accepted must
      // then survive being written and read again, so value() throwing here would also fail the
      // test.
      EXPECT_EQ(Object::deserialize(read->serialize()).value(), *read);
    }
  }
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
