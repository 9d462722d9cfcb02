/*
 * Pins the JSON form of the messages between repository client and server. Three tables drive it:
 * golden texts that must match byte for byte in both directions, looser texts that must decode to
 * the same message as a canonical one, and texts that must be refused. The last two go through
 * round_trip, which decodes for one side and encodes again, so messages are compared as text. A
 * final test runs over a sample of each listed reply to check where the id stands.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "repo/store/remote/codec.hpp"

namespace {
namespace KORVANE_TEST_FILE {

namespace {

using namespace korvane_repo::store::remote;
using codec::JsonCodec;
using korvane_repo::object::ElementObject;
using korvane_repo::object::Object;
using korvane_repo::object::TextObject;

// Lowercase digits matter here: the encoder writes hashes in lowercase, so these constants can be
// pasted straight into the expected texts.
constexpr std::string_view kA = "sha256:2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
constexpr std::string_view kB = "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kE = "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The text must be a well-formed prefixed hash, as the result is dereferenced unchecked.
ContentHash hash(std::string_view text) { return *ContentHash::from_str(text); }

// Both overloads dereference the result, so they are for messages that are known to encode.
std::string encoded(const ClientMessage& m) { return *JsonCodec::encode(m); }
std::string encoded(const ServerMessage& m) { return *JsonCodec::encode(m); }

// Sets only the name, one child and the inclusive hash. The fields left at their defaults show in
// the golden text as null or an empty list, which proves that the encoder writes them out instead
// of dropping them.
Object paragraph() {
  ElementObject e;
  e.local_name = "p";
  e.children = {hash(kA)};
  e.inclusive_hash = hash(kE);
  return Object(std::move(e));
}

struct Golden {
  std::string name;
  // The alternative held picks the direction: a ClientMessage is read back with decode_client, a
  // ServerMessage with decode_server.
  std::variant<ClientMessage, ServerMessage> message;
  std::string text;
};

class CodecGolden : public testing::TestWithParam<Golden> {};

TEST_P(CodecGolden, EncodesExactlyAndDecodesBack) {
  const Golden& g = GetParam();
  // Encoding is compared with the literal text first, then that literal is decoded, not the
  // encoder's output. A mistake made alike in both directions therefore still fails.
  if (const auto* client = std::get_if<ClientMessage>(&g.message)) {
    EXPECT_EQ(encoded(*client), g.text);
    auto back = JsonCodec::decode_client(g.text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, *client);
  } else {
    const auto& server = std::get<ServerMessage>(g.message);
    EXPECT_EQ(encoded(server), g.text);
    auto back = JsonCodec::decode_server(g.text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, server);
  }
}

// Owned strings, because operator+ does not join a string literal and a string_view in the
// standard versions before C++26.
const std::string A(kA), B(kB), E(kE);

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, CodecGolden,
    testing::Values(
        Golden{"IdOnly", ClientMessage(request::ListRepositories{1}), R"({"ListRepositories":{"id":1}})"},
        Golden{"RepoAndHash", ClientMessage(request::Get{7, "main", hash(kA)}),
               R"({"Get":{"id":7,"repo":"main","hash":")" + A + R"("}})"},
        Golden{"AbsentOptionalHash",
               ClientMessage(request::CasRef{9, "main", "refs/heads/main", std::nullopt, hash(kB)}),
               R"({"CasRef":{"id":9,"repo":"main","name":"refs/heads/main","expected":null,"new":")" + B + R"("}})"},
        Golden{"CarriesObject", ClientMessage(request::TxPut{12, 3, hash(kA), Object(TextObject{"hello"})}),
               R"({"TxPut":{"id":12,"tx_id":3,"hash":")" + A + R"(","object":{"Text":{"content":"hello"}}}})"},
        Golden{"AbsentObject", ServerMessage(reply::Object{7, std::nullopt}), R"({"Object":{"id":7,"object":null}})"},
        Golden{"HashObjectPair",
               ServerMessage(reply::ObjectWithHash{8, std::pair(hash(kB), paragraph())}),
               R"({"ObjectWithHash":{"id":8,"result":[")" + B +
                   R"(",{"Element":{"local_name":"p","namespace_uri":null,"namespace_prefix":null,"extra_namespaces":[],"attributes":[],"children":[")" +
                   A + R"("],"inclusive_hash":")" + E + R"("}}]}})"},
        Golden{"ListOfTexts", ServerMessage(reply::RepositoryList{1, {"docs", "main"}}),
               R"({"RepositoryList":{"id":1,"repos":["docs","main"]}})"},
        Golden{"ListOfPairs",
               ServerMessage(reply::RefList{5, {{"refs/heads/main", hash(kB)}, {"refs/tags/release", hash(kE)}}}),
               R"({"RefList":{"id":5,"refs":[["refs/heads/main",")" + B + R"("],["refs/tags/release",")" + E +
                   R"("]]}})"},
        Golden{"Boolean", ServerMessage(reply::CasResult{9, true}), R"({"CasResult":{"id":9,"swapped":true}})"},
        Golden{"ErrorReply", ServerMessage(reply::Error{4, "storage error: repository not found: docs"}),
               R"({"Error":{"id":4,"message":"storage error: repository not found: docs"}})"},
        Golden{"Notification", ServerMessage(reply::RefUpdated{"main", "refs/heads/main", std::nullopt, hash(kB)}),
               R"({"RefUpdated":{"repo":"main","name":"refs/heads/main","old":null,"new":")" + B + R"("}})"},
        Golden{"ExtremeIds", ClientMessage(request::TxCommit{0, std::numeric_limits<std::uint64_t>::max()}),
               R"({"TxCommit":{"id":0,"tx_id":18446744073709551615}})"},
        Golden{"Escapes", ServerMessage(reply::Error{2, "q\" b\\ t\t \x01 /é"}),
               "{\"Error\":{\"id\":2,\"message\":\"q\\\" b\\\\ t\\t \\u0001 /é\"}}"}),
    [](const auto& info) { return info.param.name; });

// Texts that decode to the same message as a canonical one.
struct Equivalent {
  std::string name;
  std::string text;
  // The exact text that must come out when the decoded message is encoded again.
  std::string canonical;
  // True when the text is a ServerMessage; passed on as the second argument of round_trip.
  bool server = false;
};

// Decodes as the server (ClientMessage) or the client (ServerMessage) would and encodes again.
korvane_repo::error::Result<std::string> round_trip(std::string_view text, bool server_message) {
  // Decoding errors and encoding errors both come back in the Result, so the callers can check
  // either outcome without knowing which step produced it.
  if (server_message) {
    auto m = JsonCodec::decode_server(text);
    if (!m) return std::unexpected(m.error());
    return JsonCodec::encode(*m);
  }
  auto m = JsonCodec::decode_client(text);
  if (!m) return std::unexpected(m.error());
  return JsonCodec::encode(*m);
}

class CodecEquivalent : public testing::TestWithParam<Equivalent> {};

TEST_P(CodecEquivalent, DecodesToTheCanonicalMessage) {
  const auto& e = GetParam();
  auto text = round_trip(e.text, e.server);
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, e.canonical);
}

// kGet serves twice: as the canonical form of several looser texts, and as a request that the
// reply decoder must refuse.
const std::string kGet = R"({"Get":{"id":7,"repo":"main","hash":")" + A + R"("}})";
// The expected hash is an explicit null, which a text that leaves the member out must also decode
// to.
const std::string kCas = R"({"CasRef":{"id":9,"repo":"main","name":"r","expected":null,"new":")" + B + R"("}})";

// A positional array lists the fields in the order id, repo, hash. Unknown members are skipped
// with all their nesting, and this covers names known from other messages: an id inside RefUpdated
// or a repo inside TxPut is dropped. A missing optional member counts as null, so {"id":3} is a
// complete Ref.
INSTANTIATE_TEST_SUITE_P(
    Forms, CodecEquivalent,
    testing::Values(
        Equivalent{"MembersInAnyOrder", R"({"Get":{"hash":")" + A + R"(","repo":"main","id":7}})", kGet},
        Equivalent{"Positional", R"({"Get":[7,"main",")" + A + R"("]})", kGet},
        Equivalent{"UnknownMemberSkipped", R"({"Get":{"id":7,"x":{"a":[1,{"b":null}]},"repo":"main","hash":")" + A +
                                               R"("}})",
                   kGet},
        Equivalent{"Whitespace", " \n{ \"Get\" :\t{\"id\" : 7 ,\r\n\"repo\":\"main\",\"hash\":\"" + A + "\" } }\n ",
                   kGet},
        Equivalent{"UppercaseHash", R"({"Get":{"id":7,"repo":"main","hash":")" + std::string("sha256:") +
                                        "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824" + R"("}})",
                   kGet},
        Equivalent{"MissingOptional", R"({"CasRef":{"id":9,"repo":"main","name":"r","new":")" + B + R"("}})", kCas},
        Equivalent{"RefWithIdOnly", R"({"Ref":{"id":3}})", R"({"Ref":{"id":3,"hash":null}})", true},
        Equivalent{"IdInsideNotificationSkipped",
                   R"({"RefUpdated":{"id":4,"repo":"m","name":"n","old":null,"new":null}})",
                   R"({"RefUpdated":{"repo":"m","name":"n","old":null,"new":null}})", true},
        Equivalent{"RepoInsideTxPutSkipped", R"({"TxPut":{"id":1,"repo":"m","tx_id":2,"hash":")" + A +
                                                 R"(","object":{"Text":{"content":""}}}})",
                   R"({"TxPut":{"id":1,"tx_id":2,"hash":")" + A + R"(","object":{"Text":{"content":""}}}})"}),
    [](const auto& info) { return info.param.name; });

struct Refused {
  std::string name;
  std::string text;
  bool server = false;
};

class CodecRefuses : public testing::TestWithParam<Refused> {};

// Besides failing, a refusal must be of the Storage kind and say where in the text it arose. That
// holds for the empty text too.
TEST_P(CodecRefuses, WithAStorageError) {
  const auto& r = GetParam();
  auto text = round_trip(r.text, r.server);
  ASSERT_FALSE(text) << *text;
  EXPECT_EQ(text.error().kind(), korvane_repo::error::ErrorKind::Storage);
  EXPECT_NE(text.error().message().find(" at line "), std::string::npos) << text.error().message();
}

// Ids must be plain unsigned integers: 1.0 and 1e2 are refused although their values are whole,
// and 18446744073709551616 is one past the 64-bit range. A skipped member must still be valid
// JSON. Contains without exists fails where Ref without hash passes, because only optional fields
// may be missing. Each side also refuses the other side's messages.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CodecRefuses,
    testing::Values(
        Refused{"NegativeId", R"({"ListRepositories":{"id":-1}})"},
        Refused{"FractionalId", R"({"ListRepositories":{"id":1.0}})"},
        Refused{"ExponentId", R"({"ListRepositories":{"id":1e2}})"},
        Refused{"StringId", R"({"ListRepositories":{"id":"1"}})"},
        Refused{"IdPastU64", R"({"ListRepositories":{"id":18446744073709551616}})"},
        Refused{"DuplicateField", R"({"ListRepositories":{"id":1,"id":1}})"},
        Refused{"MalformedSkippedMember", R"({"ListRepositories":{"id":1,"x":[1,}})"},
        Refused{"PositionalTooShort", R"({"Get":[7,"main"]})"},
        Refused{"PositionalTooLong", R"({"ListRepositories":[1,2]})"},
        Refused{"VariantNameCase", R"({"get":{"id":7,"repo":"main","hash":")" + A + R"("}})"},
        Refused{"BareVariantName", R"("ListRepositories")"},
        Refused{"SecondMember", R"({"ListRepositories":{"id":1},"Get":{}})"},
        Refused{"TrailingCharacters", R"({"ListRepositories":{"id":1}}x)"},
        Refused{"FieldsAsString", R"({"ListRepositories":"1"})"},
        Refused{"MissingRequired", R"({"Get":{"id":7,"repo":"main"}})"},
        Refused{"ShortHash", R"({"Get":{"id":7,"repo":"main","hash":"sha256:abc"}})"},
        Refused{"PairOfThree", R"({"ObjectWithHash":{"id":1,"result":[")" + A + R"(",{"Text":{"content":""}},1]}})",
                true},
        Refused{"ContainsWithoutExists", R"({"Contains":{"id":1}})", true},
        Refused{"RequestOnServerSide", kGet, true},
        Refused{"ReplyOnClientSide", R"({"Ok":{"id":1}})"},
        Refused{"ObjectAsString", R"({"Object":{"id":1,"object":"{\"Text\":{\"content\":\"\"}}"}})", true},
        Refused{"Empty", ""}),
    [](const auto& info) { return info.param.name; });

TEST(Codec, EveryReplyButTheNotificationsStartsWithItsId) {
  // The list is written by hand, so a new reply type is covered only once a sample is added here.
  // Default values are enough, since only the shape and the round trip are checked.
  const ServerMessage samples[] = {reply::RepositoryList{}, reply::Object{}, reply::Contains{}, reply::ObjectWithHash{},
                                   reply::SubtreeItem{{}, {}, Object(TextObject{})}, reply::SubtreeEnd{}, reply::Ref{},
                                   reply::RefSet{}, reply::RefDeleted{}, reply::RefList{}, reply::CasResult{},
                                   reply::Ok{}, reply::TransactionCreated{}, reply::Error{}, reply::RefUpdated{},
                                   reply::TransactionTerminated{}};
  for (const auto& m : samples) {
    const std::string text = encoded(m);
    // Notifications answer no request, so they have no id to carry.
    const bool notification = std::holds_alternative<reply::RefUpdated>(m) ||
                              std::holds_alternative<reply::TransactionTerminated>(m);
    // The pattern matches an id only as the first member of an object, as in {"Ok":{"id":0}}. A
    // tx_id does not match, because the quote must stand right before id.
    EXPECT_EQ(text.find(":{\"id\":") != std::string::npos, !notification) << text;
    auto back = JsonCodec::decode_server(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, m);
  }
}

}  // namespace

}  // namespace KORVANE_TEST_FILE
}  // namespace
