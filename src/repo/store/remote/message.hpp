// The messages of the repository protocol: requests a client sends
// (ClientMessage) and the replies and notifications a server sends
// (ServerMessage). Each variant is a plain record; its `variant_name` and
// `fields()` (a json::Field table in wire order) drive the codec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "repo/model/json_record.hpp"
#include "repo/model/object.hpp"
#include "repo/store/store.hpp"
#include "xml/hash.hpp"

namespace korvane_repo::store::remote {

using korvane_xml::hash::ContentHash;
using object::Object;

// Names one open transaction on the server; issued by the server, echoed by the client.
using TxId = std::uint64_t;
using RequestId = std::uint64_t;

using RefPairs = std::vector<std::pair<std::string, ContentHash>>;

using json::field;

namespace request {

// Put into each record below. The type's name becomes its name on the wire, so
// KORVANE_MESSAGE(TxPut) yields "TxPut" and renaming a struct changes the protocol. The defaulted
// comparison covers all members.
#define KORVANE_MESSAGE(Type) \
  static constexpr std::string_view variant_name = #Type; \
  friend bool operator==(const Type&, const Type&) = default

// The one request with neither a repository nor a transaction. With id 7 its text is
// {"ListRepositories":{"id":7}}.
struct ListRepositories {
  RequestId id = 0;
  KORVANE_MESSAGE(ListRepositories);
  static constexpr auto fields() { return std::tuple{field("id", &ListRepositories::id)}; }
};
// Answered by reply::Object, or by reply::Error when the repository or the read fails.
struct Get {
  RequestId id = 0;
  std::string repo;
  ContentHash hash;
  KORVANE_MESSAGE(Get);
  static constexpr auto fields() {
    return std::tuple{field("id", &Get::id), field("repo", &Get::repo), field("hash", &Get::hash)};
  }
};
// Shares its wire name with reply::Contains. The two do not clash, because requests and replies
// are decoded as separate variants.
struct Contains {
  RequestId id = 0;
  std::string repo;
  ContentHash hash;
  KORVANE_MESSAGE(Contains);
  static constexpr auto fields() {
    return std::tuple{field("id", &Contains::id), field("repo", &Contains::repo), field("hash", &Contains::hash)};
  }
};
// Looks an object up by its inclusive hash instead of its own hash; answered by
// reply::ObjectWithHash.
struct GetByInclusiveHash {
  RequestId id = 0;
  std::string repo;
  ContentHash inclusive_hash;
  KORVANE_MESSAGE(GetByInclusiveHash);
  static constexpr auto fields() {
    return std::tuple{field("id", &GetByInclusiveHash::id), field("repo", &GetByInclusiveHash::repo),
                      field("inclusive_hash", &GetByInclusiveHash::inclusive_hash)};
  }
};
// The one request answered by a series: a SubtreeItem for each object found, then SubtreeEnd, or
// Error if the walk fails. All of them carry this id.
struct Subtree {
  RequestId id = 0;
  std::string repo;
  ContentHash root;
  KORVANE_MESSAGE(Subtree);
  static constexpr auto fields() {
    return std::tuple{field("id", &Subtree::id), field("repo", &Subtree::repo), field("root", &Subtree::root)};
  }
};
// Answered by reply::Ref, whose hash is empty when the store reports no value.
struct GetRef {
  RequestId id = 0;
  std::string repo;
  std::string name;
  KORVANE_MESSAGE(GetRef);
  static constexpr auto fields() {
    return std::tuple{field("id", &GetRef::id), field("repo", &GetRef::repo), field("name", &GetRef::name)};
  }
};
// Writes without comparing against the old value; CasRef is the conditional form.
struct SetRef {
  RequestId id = 0;
  std::string repo;
  std::string name;
  ContentHash hash;
  KORVANE_MESSAGE(SetRef);
  static constexpr auto fields() {
    return std::tuple{field("id", &SetRef::id), field("repo", &SetRef::repo), field("name", &SetRef::name),
                      field("hash", &SetRef::hash)};
  }
};
// Success is answered by RefDeleted, and other connections with access get a RefUpdated whose new
// value is empty.
struct DeleteRef {
  RequestId id = 0;
  std::string repo;
  std::string name;
  KORVANE_MESSAGE(DeleteRef);
  static constexpr auto fields() {
    return std::tuple{field("id", &DeleteRef::id), field("repo", &DeleteRef::repo), field("name", &DeleteRef::name)};
  }
};
// The prefix goes to the ref store as it is, without the name check that ref writes can get.
struct ListRefs {
  RequestId id = 0;
  std::string repo;
  std::string prefix;
  KORVANE_MESSAGE(ListRefs);
  static constexpr auto fields() {
    return std::tuple{field("id", &ListRefs::id), field("repo", &ListRefs::repo), field("prefix", &ListRefs::prefix)};
  }
};
// Sets the ref on condition of its current value. A swap that does not happen is answered by
// CasResult with swapped false, not by Error.
struct CasRef {
  RequestId id = 0;
  std::string repo;
  std::string name;
  std::optional<ContentHash> expected;
  // The underscore is there because new is a C++ keyword; the wire name stays "new", as given in
  // fields().
  ContentHash new_;
  KORVANE_MESSAGE(CasRef);
  static constexpr auto fields() {
    return std::tuple{field("id", &CasRef::id), field("repo", &CasRef::repo), field("name", &CasRef::name),
                      field("expected", &CasRef::expected), field("new", &CasRef::new_)};
  }
};
// Fixes the repository for the whole transaction: the Tx requests that follow name only the tx_id
// from the reply.
struct BeginTransaction {
  RequestId id = 0;
  std::string repo;
  KORVANE_MESSAGE(BeginTransaction);
  static constexpr auto fields() {
    return std::tuple{field("id", &BeginTransaction::id), field("repo", &BeginTransaction::repo)};
  }
};
// Adds one object to an open transaction; its size counts against the pending byte limits until
// the transaction leaves the server's table.
struct TxPut {
  RequestId id = 0;
  TxId tx_id = 0;
  ContentHash hash;
  // Starts as a default text object, so that a TxPut can be built before its real object is known.
  Object object{object::TextObject{}};
  KORVANE_MESSAGE(TxPut);
  static constexpr auto fields() {
    return std::tuple{field("id", &TxPut::id), field("tx_id", &TxPut::tx_id), field("hash", &TxPut::hash),
                      field("object", &TxPut::object)};
  }
};
// Success ends the transaction. After a failure the same tx_id can stay open but empty, so the
// objects must be put again before another commit.
struct TxCommit {
  RequestId id = 0;
  TxId tx_id = 0;
  KORVANE_MESSAGE(TxCommit);
  static constexpr auto fields() { return std::tuple{field("id", &TxCommit::id), field("tx_id", &TxCommit::tx_id)}; }
};
// Answered by Ok even when the transaction is not open, so repeating it does no harm.
struct TxRollback {
  RequestId id = 0;
  TxId tx_id = 0;
  KORVANE_MESSAGE(TxRollback);
  static constexpr auto fields() {
    return std::tuple{field("id", &TxRollback::id), field("tx_id", &TxRollback::tx_id)};
  }
};

}  // namespace request

namespace reply {

// Holds only the names the asking connection may access.
struct RepositoryList {
  RequestId id = 0;
  std::vector<std::string> repos;
  KORVANE_MESSAGE(RepositoryList);
  static constexpr auto fields() {
    return std::tuple{field("id", &RepositoryList::id), field("repos", &RepositoryList::repos)};
  }
};
// From here on a plain Object in this namespace means this reply, so the stored object's type is
// spelled out from the global namespace.
struct Object {
  RequestId id = 0;
  std::optional<::korvane_repo::object::Object> object;
  KORVANE_MESSAGE(Object);
  static constexpr auto fields() { return std::tuple{field("id", &Object::id), field("object", &Object::object)}; }
};
// A missing object is a normal answer with exists false; Error is kept for a check that failed.
struct Contains {
  RequestId id = 0;
  bool exists = false;
  KORVANE_MESSAGE(Contains);
  static constexpr auto fields() { return std::tuple{field("id", &Contains::id), field("exists", &Contains::exists)}; }
};
// An empty result means the store found nothing for the inclusive hash.
struct ObjectWithHash {
  RequestId id = 0;
  std::optional<HashedObject> result;
  KORVANE_MESSAGE(ObjectWithHash);
  static constexpr auto fields() {
    return std::tuple{field("id", &ObjectWithHash::id), field("result", &ObjectWithHash::result)};
  }
};
// One step of a Subtree answer. The hash comes with the object, so the receiver can tell which one
// it got.
struct SubtreeItem {
  RequestId id = 0;
  ContentHash hash;
  ::korvane_repo::object::Object object{::korvane_repo::object::TextObject{}};
  KORVANE_MESSAGE(SubtreeItem);
  static constexpr auto fields() {
    return std::tuple{field("id", &SubtreeItem::id), field("hash", &SubtreeItem::hash),
                      field("object", &SubtreeItem::object)};
  }
};
// Marks a walk that ran to its end; without it the receiver could not tell a complete series from
// one still under way.
struct SubtreeEnd {
  RequestId id = 0;
  KORVANE_MESSAGE(SubtreeEnd);
  static constexpr auto fields() { return std::tuple{field("id", &SubtreeEnd::id)}; }
};
// An empty hash is a successful read of a ref that has no value.
struct Ref {
  RequestId id = 0;
  std::optional<ContentHash> hash;
  KORVANE_MESSAGE(Ref);
  static constexpr auto fields() { return std::tuple{field("id", &Ref::id), field("hash", &Ref::hash)}; }
};
struct RefSet {
  RequestId id = 0;
  KORVANE_MESSAGE(RefSet);
  static constexpr auto fields() { return std::tuple{field("id", &RefSet::id)}; }
};
struct RefDeleted {
  RequestId id = 0;
  KORVANE_MESSAGE(RefDeleted);
  static constexpr auto fields() { return std::tuple{field("id", &RefDeleted::id)}; }
};
// Pairs of ref name and target hash.
struct RefList {
  RequestId id = 0;
  RefPairs refs;
  KORVANE_MESSAGE(RefList);
  static constexpr auto fields() { return std::tuple{field("id", &RefList::id), field("refs", &RefList::refs)}; }
};
// Other connections are told of the change only when swapped is true.
struct CasResult {
  RequestId id = 0;
  bool swapped = false;
  KORVANE_MESSAGE(CasResult);
  static constexpr auto fields() {
    return std::tuple{field("id", &CasResult::id), field("swapped", &CasResult::swapped)};
  }
};
// The plain success reply of TxPut, TxCommit and TxRollback.
struct Ok {
  RequestId id = 0;
  KORVANE_MESSAGE(Ok);
  static constexpr auto fields() { return std::tuple{field("id", &Ok::id)}; }
};
// Here id matches the reply to its request, while tx_id is the handle for later requests; the two
// are unrelated numbers.
struct TransactionCreated {
  RequestId id = 0;
  TxId tx_id = 0;
  KORVANE_MESSAGE(TransactionCreated);
  static constexpr auto fields() {
    return std::tuple{field("id", &TransactionCreated::id), field("tx_id", &TransactionCreated::tx_id)};
  }
};
// May answer any request, and also ends a Subtree series early. The server shortens long error
// texts before sending them.
struct Error {
  RequestId id = 0;
  std::string message;
  KORVANE_MESSAGE(Error);
  static constexpr auto fields() { return std::tuple{field("id", &Error::id), field("message", &Error::message)}; }
};
// A notification, not a reply: it has no id, which is how message_id tells it apart. It goes to
// connections other than the one that wrote the ref.
struct RefUpdated {
  std::string repo;
  std::string name;
  // Empty when the ref had no value before, or when reading the old value failed.
  std::optional<ContentHash> old;
  // Empty when the ref was deleted.
  std::optional<ContentHash> new_;
  KORVANE_MESSAGE(RefUpdated);
  static constexpr auto fields() {
    return std::tuple{field("repo", &RefUpdated::repo), field("name", &RefUpdated::name),
                      field("old", &RefUpdated::old), field("new", &RefUpdated::new_)};
  }
};
// Like RefUpdated it has no id member. Adding one would make message_id treat it as the reply to a
// request.
struct TransactionTerminated {
  TxId tx_id = 0;
  std::string reason;
  KORVANE_MESSAGE(TransactionTerminated);
  static constexpr auto fields() {
    return std::tuple{field("tx_id", &TransactionTerminated::tx_id), field("reason", &TransactionTerminated::reason)};
  }
};

#undef KORVANE_MESSAGE

}  // namespace reply

using ClientMessage =
    std::variant<request::ListRepositories, request::Get, request::Contains, request::GetByInclusiveHash,
                 request::Subtree, request::GetRef, request::SetRef, request::DeleteRef, request::ListRefs,
                 request::CasRef, request::BeginTransaction, request::TxPut, request::TxCommit, request::TxRollback>;

using ServerMessage =
    std::variant<reply::RepositoryList, reply::Object, reply::Contains, reply::ObjectWithHash, reply::SubtreeItem,
                 reply::SubtreeEnd, reply::Ref, reply::RefSet, reply::RefDeleted, reply::RefList, reply::CasResult,
                 reply::Ok, reply::TransactionCreated, reply::Error, reply::RefUpdated, reply::TransactionTerminated>;

// The request id a message carries; nullopt for the two notifications.
std::optional<RequestId> message_id(const ServerMessage& message);
// Needs no optional, since every request has an id; a new request type without one would not
// compile.
RequestId message_id(const ClientMessage& message);

}  // namespace korvane_repo::store::remote
