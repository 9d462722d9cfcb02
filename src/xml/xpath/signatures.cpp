// The declared types of the built-in functions, one line per name and arity,
// written as function tests. "none" is the result of functions that never
// return; ", ..." ends the parameters of a function of any arity.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "xml/xpath/functions.hpp"
#include "xml/xpath/namespaces.hpp"
#include "xml/xpath/parser.hpp"

namespace korvane_xml::xpath {

namespace {

// Turns a table of signatures written as text into FunctionSignature values and answers two
// questions about a built-in: its signature at an arity, and whether a given parameter rejects the
// empty sequence. Control runs from the lookups inwards: the first call of builtin_signature has
// parse_all parse the whole table into a multimap keyed by namespace URI and local name, and later
// calls only search it. builtin_param_required keeps a second table, filled on its first call by
// running required_params, and so builtin_signature, over the list of built-ins. Both tables are
// function-local statics that are not changed once built.
struct SignatureText {
  // The part before the first colon selects the namespace through uri_of and the rest becomes the
  // local name, so "fn:abs" is filed under ns::kFn and "abs".
  std::string_view name;  // prefix:local
  // Written without the leading keyword, which parse_all puts in front: "(xs:string?) as
  // xs:string" is parsed as "function(xs:string?) as xs:string". The "as" part has to be there,
  // because parse_all dereferences the parsed result type.
  std::string_view type;  // (parameters) as result
};

// A name has one entry for each arity it accepts, and arities may have gaps: fn:format-date is
// listed with 2 and 5 parameters, so a lookup with 3 or 4 finds nothing. Entries of one name are
// tried in the order written here, so an entry ending in ", ..." has to follow entries of the same
// name with more parameters, or it would answer for them.
constexpr SignatureText kSignatures[] = {
    // accessors, errors, diagnostics
    {"fn:node-name", "() as xs:QName?"},
    {"fn:node-name", "(node()?) as xs:QName?"},
    {"fn:nilled", "() as xs:boolean?"},
    {"fn:nilled", "(node()?) as xs:boolean?"},
    {"fn:string", "() as xs:string"},
    {"fn:string", "(item()?) as xs:string"},
    {"fn:data", "() as xs:anyAtomicType*"},
    {"fn:data", "(item()*) as xs:anyAtomicType*"},
    {"fn:base-uri", "() as xs:anyURI?"},
    {"fn:base-uri", "(node()?) as xs:anyURI?"},
    {"fn:document-uri", "() as xs:anyURI?"},
    {"fn:document-uri", "(node()?) as xs:anyURI?"},
    {"fn:error", "() as none"},
    {"fn:error", "(xs:QName?) as none"},
    {"fn:error", "(xs:QName?, xs:string) as none"},
    {"fn:error", "(xs:QName?, xs:string, item()*) as none"},
    {"fn:trace", "(item()*) as item()*"},
    {"fn:trace", "(item()*, xs:string) as item()*"},
    // numbers
    {"fn:abs", "(xs:numeric?) as xs:numeric?"},
    {"fn:ceiling", "(xs:numeric?) as xs:numeric?"},
    {"fn:floor", "(xs:numeric?) as xs:numeric?"},
    {"fn:round", "(xs:numeric?) as xs:numeric?"},
    {"fn:round", "(xs:numeric?, xs:integer) as xs:numeric?"},
    {"fn:round-half-to-even", "(xs:numeric?) as xs:numeric?"},
    {"fn:round-half-to-even", "(xs:numeric?, xs:integer) as xs:numeric?"},
    {"fn:number", "() as xs:double"},
    {"fn:number", "(xs:anyAtomicType?) as xs:double"},
    {"fn:format-integer", "(xs:integer?, xs:string) as xs:string"},
    {"fn:format-integer", "(xs:integer?, xs:string, xs:string?) as xs:string"},
    {"fn:format-number", "(xs:numeric?, xs:string) as xs:string"},
    {"fn:format-number", "(xs:numeric?, xs:string, xs:string?) as xs:string"},
    {"math:pi", "() as xs:double"},
    {"math:exp", "(xs:double?) as xs:double?"},
    {"math:exp10", "(xs:double?) as xs:double?"},
    {"math:log", "(xs:double?) as xs:double?"},
    {"math:log10", "(xs:double?) as xs:double?"},
    {"math:pow", "(xs:double?, xs:numeric) as xs:double?"},
    {"math:sqrt", "(xs:double?) as xs:double?"},
    {"math:sin", "(xs:double?) as xs:double?"},
    {"math:cos", "(xs:double?) as xs:double?"},
    {"math:tan", "(xs:double?) as xs:double?"},
    {"math:asin", "(xs:double?) as xs:double?"},
    {"math:acos", "(xs:double?) as xs:double?"},
    {"math:atan", "(xs:double?) as xs:double?"},
    {"math:atan2", "(xs:double, xs:double) as xs:double"},
    {"fn:random-number-generator", "() as map(xs:string, item())"},
    {"fn:random-number-generator", "(xs:anyAtomicType?) as map(xs:string, item())"},
    {"internal:rng-next", "(item()*) as map(xs:string, item())"},
    {"internal:rng-permute", "(item()*, item()*) as item()*"},
    // strings
    {"fn:codepoints-to-string", "(xs:integer*) as xs:string"},
    {"fn:string-to-codepoints", "(xs:string?) as xs:integer*"},
    {"fn:compare", "(xs:string?, xs:string?) as xs:integer?"},
    {"fn:compare", "(xs:string?, xs:string?, xs:string) as xs:integer?"},
    {"fn:codepoint-equal", "(xs:string?, xs:string?) as xs:boolean?"},
    {"fn:concat", "(xs:anyAtomicType?, xs:anyAtomicType?, ...) as xs:string"},
    {"fn:string-join", "(xs:anyAtomicType*) as xs:string"},
    {"fn:string-join", "(xs:anyAtomicType*, xs:string) as xs:string"},
    {"fn:substring", "(xs:string?, xs:double) as xs:string"},
    {"fn:substring", "(xs:string?, xs:double, xs:double) as xs:string"},
    {"fn:string-length", "() as xs:integer"},
    {"fn:string-length", "(xs:string?) as xs:integer"},
    {"fn:normalize-space", "() as xs:string"},
    {"fn:normalize-space", "(xs:string?) as xs:string"},
    {"fn:normalize-unicode", "(xs:string?) as xs:string"},
    {"fn:normalize-unicode", "(xs:string?, xs:string) as xs:string"},
    {"fn:upper-case", "(xs:string?) as xs:string"},
    {"fn:lower-case", "(xs:string?) as xs:string"},
    {"fn:translate", "(xs:string?, xs:string, xs:string) as xs:string"},
    {"fn:contains", "(xs:string?, xs:string?) as xs:boolean"},
    {"fn:contains", "(xs:string?, xs:string?, xs:string) as xs:boolean"},
    {"fn:starts-with", "(xs:string?, xs:string?) as xs:boolean"},
    {"fn:starts-with", "(xs:string?, xs:string?, xs:string) as xs:boolean"},
    {"fn:ends-with", "(xs:string?, xs:string?) as xs:boolean"},
    {"fn:ends-with", "(xs:string?, xs:string?, xs:string) as xs:boolean"},
    {"fn:substring-before", "(xs:string?, xs:string?) as xs:string"},
    {"fn:substring-before", "(xs:string?, xs:string?, xs:string) as xs:string"},
    {"fn:substring-after", "(xs:string?, xs:string?) as xs:string"},
    {"fn:substring-after", "(xs:string?, xs:string?, xs:string) as xs:string"},
    {"fn:matches", "(xs:string?, xs:string) as xs:boolean"},
    {"fn:matches", "(xs:string?, xs:string, xs:string) as xs:boolean"},
    {"fn:replace", "(xs:string?, xs:string, xs:string) as xs:string"},
    {"fn:replace", "(xs:string?, xs:string, xs:string, xs:string) as xs:string"},
    {"fn:tokenize", "(xs:string?) as xs:string*"},
    {"fn:tokenize", "(xs:string?, xs:string) as xs:string*"},
    {"fn:tokenize", "(xs:string?, xs:string, xs:string) as xs:string*"},
    {"fn:analyze-string", "(xs:string?, xs:string) as element(fn:analyze-string-result)"},
    {"fn:analyze-string", "(xs:string?, xs:string, xs:string) as element(fn:analyze-string-result)"},
    {"fn:contains-token", "(xs:string*, xs:string) as xs:boolean"},
    {"fn:contains-token", "(xs:string*, xs:string, xs:string) as xs:boolean"},
    {"fn:collation-key", "(xs:string) as xs:base64Binary"},
    {"fn:collation-key", "(xs:string, xs:string) as xs:base64Binary"},
    {"fn:encode-for-uri", "(xs:string?) as xs:string"},
    {"fn:iri-to-uri", "(xs:string?) as xs:string"},
    {"fn:escape-html-uri", "(xs:string?) as xs:string"},
    {"fn:resolve-uri", "(xs:string?) as xs:anyURI?"},
    {"fn:resolve-uri", "(xs:string?, xs:string) as xs:anyURI?"},
    // booleans
    {"fn:true", "() as xs:boolean"},
    {"fn:false", "() as xs:boolean"},
    {"fn:boolean", "(item()*) as xs:boolean"},
    {"fn:not", "(item()*) as xs:boolean"},
    // durations, dates and times
    {"fn:years-from-duration", "(xs:duration?) as xs:integer?"},
    {"fn:months-from-duration", "(xs:duration?) as xs:integer?"},
    {"fn:days-from-duration", "(xs:duration?) as xs:integer?"},
    {"fn:hours-from-duration", "(xs:duration?) as xs:integer?"},
    {"fn:minutes-from-duration", "(xs:duration?) as xs:integer?"},
    {"fn:seconds-from-duration", "(xs:duration?) as xs:decimal?"},
    {"fn:dateTime", "(xs:date?, xs:time?) as xs:dateTime?"},
    {"fn:year-from-dateTime", "(xs:dateTime?) as xs:integer?"},
    {"fn:month-from-dateTime", "(xs:dateTime?) as xs:integer?"},
    {"fn:day-from-dateTime", "(xs:dateTime?) as xs:integer?"},
    {"fn:hours-from-dateTime", "(xs:dateTime?) as xs:integer?"},
    {"fn:minutes-from-dateTime", "(xs:dateTime?) as xs:integer?"},
    {"fn:seconds-from-dateTime", "(xs:dateTime?) as xs:decimal?"},
    {"fn:timezone-from-dateTime", "(xs:dateTime?) as xs:dayTimeDuration?"},
    {"fn:year-from-date", "(xs:date?) as xs:integer?"},
    {"fn:month-from-date", "(xs:date?) as xs:integer?"},
    {"fn:day-from-date", "(xs:date?) as xs:integer?"},
    {"fn:timezone-from-date", "(xs:date?) as xs:dayTimeDuration?"},
    {"fn:hours-from-time", "(xs:time?) as xs:integer?"},
    {"fn:minutes-from-time", "(xs:time?) as xs:integer?"},
    {"fn:seconds-from-time", "(xs:time?) as xs:decimal?"},
    {"fn:timezone-from-time", "(xs:time?) as xs:dayTimeDuration?"},
    {"fn:adjust-dateTime-to-timezone", "(xs:dateTime?) as xs:dateTime?"},
    {"fn:adjust-dateTime-to-timezone", "(xs:dateTime?, xs:dayTimeDuration?) as xs:dateTime?"},
    {"fn:adjust-date-to-timezone", "(xs:date?) as xs:date?"},
    {"fn:adjust-date-to-timezone", "(xs:date?, xs:dayTimeDuration?) as xs:date?"},
    {"fn:adjust-time-to-timezone", "(xs:time?) as xs:time?"},
    {"fn:adjust-time-to-timezone", "(xs:time?, xs:dayTimeDuration?) as xs:time?"},
    {"fn:format-dateTime", "(xs:dateTime?, xs:string) as xs:string?"},
    {"fn:format-dateTime", "(xs:dateTime?, xs:string, xs:string?, xs:string?, xs:string?) as xs:string?"},
    {"fn:format-date", "(xs:date?, xs:string) as xs:string?"},
    {"fn:format-date", "(xs:date?, xs:string, xs:string?, xs:string?, xs:string?) as xs:string?"},
    {"fn:format-time", "(xs:time?, xs:string) as xs:string?"},
    {"fn:format-time", "(xs:time?, xs:string, xs:string?, xs:string?, xs:string?) as xs:string?"},
    {"fn:parse-ietf-date", "(xs:string?) as xs:dateTime?"},
    {"fn:current-dateTime", "() as xs:dateTimeStamp"},
    {"fn:current-date", "() as xs:date"},
    {"fn:current-time", "() as xs:time"},
    {"fn:implicit-timezone", "() as xs:dayTimeDuration"},
    // QNames and nodes
    {"fn:resolve-QName", "(xs:string?, element()) as xs:QName?"},
    {"fn:QName", "(xs:string?, xs:string) as xs:QName"},
    {"fn:prefix-from-QName", "(xs:QName?) as xs:NCName?"},
    {"fn:local-name-from-QName", "(xs:QName?) as xs:NCName?"},
    {"fn:namespace-uri-from-QName", "(xs:QName?) as xs:anyURI?"},
    {"fn:namespace-uri-for-prefix", "(xs:string?, element()) as xs:anyURI?"},
    {"fn:in-scope-prefixes", "(element()) as xs:string*"},
    {"fn:name", "() as xs:string"},
    {"fn:name", "(node()?) as xs:string"},
    {"fn:local-name", "() as xs:string"},
    {"fn:local-name", "(node()?) as xs:string"},
    {"fn:namespace-uri", "() as xs:anyURI"},
    {"fn:namespace-uri", "(node()?) as xs:anyURI"},
    {"fn:lang", "(xs:string?) as xs:boolean"},
    {"fn:lang", "(xs:string?, node()) as xs:boolean"},
    {"fn:root", "() as node()"},
    {"fn:root", "(node()?) as node()?"},
    {"fn:path", "() as xs:string?"},
    {"fn:path", "(node()?) as xs:string?"},
    {"fn:has-children", "() as xs:boolean"},
    {"fn:has-children", "(node()?) as xs:boolean"},
    {"fn:innermost", "(node()*) as node()*"},
    {"fn:outermost", "(node()*) as node()*"},
    {"fn:generate-id", "() as xs:string"},
    {"fn:generate-id", "(node()?) as xs:string"},
    {"fn:id", "(xs:string*) as element()*"},
    {"fn:id", "(xs:string*, node()) as element()*"},
    {"fn:element-with-id", "(xs:string*) as element()*"},
    {"fn:element-with-id", "(xs:string*, node()) as element()*"},
    {"fn:idref", "(xs:string*) as node()*"},
    {"fn:idref", "(xs:string*, node()) as node()*"},
    // sequences
    {"fn:empty", "(item()*) as xs:boolean"},
    {"fn:exists", "(item()*) as xs:boolean"},
    {"fn:head", "(item()*) as item()?"},
    {"fn:tail", "(item()*) as item()*"},
    {"fn:insert-before", "(item()*, xs:integer, item()*) as item()*"},
    {"fn:remove", "(item()*, xs:integer) as item()*"},
    {"fn:reverse", "(item()*) as item()*"},
    {"fn:subsequence", "(item()*, xs:double) as item()*"},
    {"fn:subsequence", "(item()*, xs:double, xs:double) as item()*"},
    {"fn:unordered", "(item()*) as item()*"},
    {"fn:distinct-values", "(xs:anyAtomicType*) as xs:anyAtomicType*"},
    {"fn:distinct-values", "(xs:anyAtomicType*, xs:string) as xs:anyAtomicType*"},
    {"fn:index-of", "(xs:anyAtomicType*, xs:anyAtomicType) as xs:integer*"},
    {"fn:index-of", "(xs:anyAtomicType*, xs:anyAtomicType, xs:string) as xs:integer*"},
    {"fn:deep-equal", "(item()*, item()*) as xs:boolean"},
    {"fn:deep-equal", "(item()*, item()*, xs:string) as xs:boolean"},
    {"fn:zero-or-one", "(item()*) as item()?"},
    {"fn:one-or-more", "(item()*) as item()+"},
    {"fn:exactly-one", "(item()*) as item()"},
    {"fn:count", "(item()*) as xs:integer"},
    {"fn:avg", "(xs:anyAtomicType*) as xs:anyAtomicType?"},
    {"fn:max", "(xs:anyAtomicType*) as xs:anyAtomicType?"},
    {"fn:max", "(xs:anyAtomicType*, xs:string) as xs:anyAtomicType?"},
    {"fn:min", "(xs:anyAtomicType*) as xs:anyAtomicType?"},
    {"fn:min", "(xs:anyAtomicType*, xs:string) as xs:anyAtomicType?"},
    {"fn:sum", "(xs:anyAtomicType*) as xs:anyAtomicType"},
    {"fn:sum", "(xs:anyAtomicType*, xs:anyAtomicType?) as xs:anyAtomicType?"},
    // documents, resources, context
    {"fn:doc", "(xs:string?) as document-node()?"},
    {"fn:doc-available", "(xs:string?) as xs:boolean"},
    {"fn:collection", "() as item()*"},
    {"fn:collection", "(xs:string?) as item()*"},
    {"fn:uri-collection", "() as xs:anyURI*"},
    {"fn:uri-collection", "(xs:string?) as xs:anyURI*"},
    {"fn:unparsed-text", "(xs:string?) as xs:string?"},
    {"fn:unparsed-text", "(xs:string?, xs:string) as xs:string?"},
    {"fn:unparsed-text-lines", "(xs:string?) as xs:string*"},
    {"fn:unparsed-text-lines", "(xs:string?, xs:string) as xs:string*"},
    {"fn:unparsed-text-available", "(xs:string?) as xs:boolean"},
    {"fn:unparsed-text-available", "(xs:string?, xs:string) as xs:boolean"},
    {"fn:environment-variable", "(xs:string) as xs:string?"},
    {"fn:available-environment-variables", "() as xs:string*"},
    {"fn:parse-xml", "(xs:string?) as document-node(element(*))?"},
    {"fn:parse-xml-fragment", "(xs:string?) as document-node()?"},
    {"fn:serialize", "(item()*) as xs:string"},
    {"fn:serialize", "(item()*, item()?) as xs:string"},
    {"fn:position", "() as xs:integer"},
    {"fn:last", "() as xs:integer"},
    {"fn:default-collation", "() as xs:string"},
    {"fn:default-language", "() as xs:language"},
    {"fn:static-base-uri", "() as xs:anyURI?"},
    // functions
    {"fn:function-lookup", "(xs:QName, xs:integer) as function(*)?"},
    {"fn:function-name", "(function(*)) as xs:QName?"},
    {"fn:function-arity", "(function(*)) as xs:integer"},
    {"fn:for-each", "(item()*, function(item()) as item()*) as item()*"},
    {"fn:filter", "(item()*, function(item()) as xs:boolean) as item()*"},
    {"fn:fold-left", "(item()*, item()*, function(item()*, item()) as item()*) as item()*"},
    {"fn:fold-right", "(item()*, item()*, function(item(), item()*) as item()*) as item()*"},
    {"fn:for-each-pair", "(item()*, item()*, function(item(), item()) as item()*) as item()*"},
    {"fn:sort", "(item()*) as item()*"},
    {"fn:sort", "(item()*, xs:string?) as item()*"},
    {"fn:sort", "(item()*, xs:string?, function(item()) as xs:anyAtomicType*) as item()*"},
    {"fn:apply", "(function(*), array(*)) as item()*"},
    // JSON
    {"fn:parse-json", "(xs:string?) as item()?"},
    {"fn:parse-json", "(xs:string?, map(*)) as item()?"},
    {"fn:json-doc", "(xs:string?) as item()?"},
    {"fn:json-doc", "(xs:string?, map(*)) as item()?"},
    {"fn:json-to-xml", "(xs:string?) as document-node()?"},
    {"fn:json-to-xml", "(xs:string?, map(*)) as document-node()?"},
    {"fn:xml-to-json", "(node()?) as xs:string?"},
    {"fn:xml-to-json", "(node()?, map(*)) as xs:string?"},
    // maps
    {"map:merge", "(map(*)*) as map(*)"},
    {"map:merge", "(map(*)*, map(*)) as map(*)"},
    {"map:size", "(map(*)) as xs:integer"},
    {"map:keys", "(map(*)) as xs:anyAtomicType*"},
    {"map:contains", "(map(*), xs:anyAtomicType) as xs:boolean"},
    {"map:get", "(map(*), xs:anyAtomicType) as item()*"},
    {"map:find", "(item()*, xs:anyAtomicType) as array(*)"},
    {"map:put", "(map(*), xs:anyAtomicType, item()*) as map(*)"},
    {"map:remove", "(map(*), xs:anyAtomicType*) as map(*)"},
    {"map:entry", "(xs:anyAtomicType, item()*) as map(*)"},
    {"map:for-each", "(map(*), function(xs:anyAtomicType, item()*) as item()*) as item()*"},
    // arrays
    {"array:size", "(array(*)) as xs:integer"},
    {"array:get", "(array(*), xs:integer) as item()*"},
    {"array:put", "(array(*), xs:integer, item()*) as array(*)"},
    {"array:append", "(array(*), item()*) as array(*)"},
    {"array:subarray", "(array(*), xs:integer) as array(*)"},
    {"array:subarray", "(array(*), xs:integer, xs:integer) as array(*)"},
    {"array:remove", "(array(*), xs:integer*) as array(*)"},
    {"array:insert-before", "(array(*), xs:integer, item()*) as array(*)"},
    {"array:head", "(array(*)) as item()*"},
    {"array:tail", "(array(*)) as array(*)"},
    {"array:reverse", "(array(*)) as array(*)"},
    {"array:join", "(array(*)*) as array(*)"},
    {"array:for-each", "(array(*), function(item()*) as item()*) as array(*)"},
    {"array:filter", "(array(*), function(item()*) as xs:boolean) as array(*)"},
    {"array:fold-left", "(array(*), item()*, function(item()*, item()*) as item()*) as item()*"},
    {"array:fold-right", "(array(*), item()*, function(item()*, item()*) as item()*) as item()*"},
    {"array:for-each-pair", "(array(*), array(*), function(item()*, item()*) as item()*) as array(*)"},
    {"array:sort", "(array(*)) as array(*)"},
    {"array:sort", "(array(*), xs:string?) as array(*)"},
    {"array:sort", "(array(*), xs:string?, function(item()*) as xs:anyAtomicType*) as array(*)"},
    {"array:flatten", "(item()*) as item()*"},
    // constructors of list types
    {"xs:NMTOKENS", "(xs:anyAtomicType?) as xs:NMTOKEN*"},
    {"xs:IDREFS", "(xs:anyAtomicType?) as xs:IDREF*"},
    {"xs:ENTITIES", "(xs:anyAtomicType?) as xs:ENTITY*"},
};

// Includes the closing parenthesis, so the match is tied to the end of a parameter list and the
// replacement has to put the parenthesis back.
constexpr std::string_view kVariadic = ", ...)";
// The leading blank and "as" belong to the suffix, so that only a whole result type is matched and
// not the tail of a longer type name.
constexpr std::string_view kNone = " as none";

// The result has to equal the uri of the matching Builtin character for character, since both end
// up in the same kind of key. Any prefix not tested here, "internal" among them, falls through to
// ns::kInternal, so a new prefix in the table needs its own branch or its functions are filed
// under the wrong namespace.
std::string_view uri_of(std::string_view prefix) {
  if (prefix == "fn") return ns::kFn;
  if (prefix == "math") return ns::kMath;
  if (prefix == "map") return ns::kMap;
  if (prefix == "array") return ns::kArray;
  if (prefix == "xs") return ns::kXs;
  return ns::kInternal;
}

// One parsed table entry. For fn:concat the signature holds just the two parameters written before
// the dots, and builtin_signature adds the repeated ones for the arity it is asked for.
struct Declared {
  FunctionSignature signature;
  bool variadic = false;  // the last parameter repeats
};

using Key = std::pair<std::string, std::string>;  // uri, local

// Edits each text until it is a plain function test, hands it to the sequence type parser and
// takes the result apart. It runs as the initializer of the static in builtin_signature; if an
// exception leaves it, that static stays uninitialized and the next call parses everything again.
std::multimap<Key, Declared> parse_all() {
  // Types are parsed against a default-constructed context with no bindings added, so each prefix
  // used inside a type, such as fn in element(fn:analyze-string-result), has to resolve from the
  // defaults.
  const StaticContext sc;
  // A multimap because the arities of one name share a key. Entries with equal keys keep their
  // insertion order, which carries the table order over to the lookup.
  std::multimap<Key, Declared> out;
  for (const auto& s : kSignatures) {
    // A private copy, since the table only holds views of string literals and the next steps
    // rewrite the text.
    std::string text(s.type);
    Declared d;
    // The dots are this table's own notation and no part of a function test, so they are cut
    // before parsing and remembered in the flag. "(xs:anyAtomicType?, xs:anyAtomicType?, ...) as
    // xs:string" becomes "(xs:anyAtomicType?, xs:anyAtomicType?) as xs:string" with variadic set.
    if (auto at = text.find(kVariadic); at != std::string::npos) {
      d.variadic = true;
      text.replace(at, kVariadic.size(), ")");
    }
    // "none" is not a sequence type either, so it is swapped for the widest result type and kept
    // as a flag. In "() as none" the suffix takes the last 8 of 10 characters; replacing from
    // position 2 gives "() as item()*". Callers that care about functions that never return have
    // to look at the none flag, as the result type alone no longer tells.
    if (text.ends_with(kNone)) {
      d.signature.none = true;
      text.replace(text.size() - kNone.size(), kNone.size(), " as item()*");
    }
    // The whole signature is parsed in one go as a function test, which leaves the parameter types
    // and the result type in type.item.
    SequenceType type = parse_sequence_type("function" + text, sc);
    // Both parts are moved out of the local type, which is not read again.
    d.signature.params = std::move(type.item.params);
    d.signature.result = std::move(*type.item.result);
    // Splits at the first colon: for "map:size" it is at 3, giving the prefix "map" and the local
    // name "size".
    auto colon = s.name.find(':');
    // The key owns copies of both strings and is built in the same order, URI then local name, as
    // the one in builtin_signature. Moving d is fine because each round of the loop starts with a
    // new one.
    out.emplace(Key{std::string(uri_of(s.name.substr(0, colon))), std::string(s.name.substr(colon + 1))},
                std::move(d));
  }
  return out;
}

// Per built-in: for each arity from its least, which parameters take no empty
// sequence; past the last arity listed (a variadic one) the last parameter repeats.
using Required = std::vector<std::vector<bool>>;

// Builds one row of flags per arity, where row k stands for min_arity + k. The types come from
// builtin_signature, so the flags follow the declared table and are not kept by hand a second
// time.
Required required_params(const Builtin& b) {
  // A negative max_arity means there is no upper limit. Only the row for min_arity is built then,
  // and builtin_param_required maps every larger arity to it.
  int last = b.max_arity < 0 ? b.min_arity : b.max_arity;
  Required out;
  for (int arity = b.min_arity; arity <= last; ++arity) {
    // The row is added before the signature is looked up, so an arity without one still takes its
    // place and the later rows keep their index. The reference is used only within this round, as
    // the next emplace_back may move the rows.
    std::vector<bool>& params = out.emplace_back();
    // A parameter is required if its type is not marked empty and its occurrence is exactly one or
    // one or more. For fn:insert-before, "(item()*, xs:integer, item()*)" gives false, true,
    // false. With no signature at this arity the row stays empty, which is later read as nothing
    // being required.
    if (auto s = builtin_signature(b, arity))
      for (const auto& p : s->params)
        params.push_back(!p.empty && (p.occ == SequenceType::Occ::One || p.occ == SequenceType::Occ::Plus));
  }
  return out;
}

}  // namespace

// Tells whether parameter i, counted from 0, must not be given an empty sequence in a call with
// this arity. b has to be a reference to the element inside all_builtins() and not to a copy,
// because its address is used to find its rows. The arity should not be below min_arity: the
// difference is cast to an unsigned type, so a negative one would end up at the last row.
bool builtin_param_required(const Builtin& b, int arity, std::size_t i) {
  // Built once, on the first call, for all built-ins together; later calls cost two index
  // operations. Nothing run by this initializer may call builtin_param_required, as re-entering
  // the initialization of a static is undefined behaviour.
  static const std::vector<Required> all = [] {
    std::vector<Required> out;
    // Rows are added in the order of all_builtins(), which is what lets a position in that list
    // serve as the index here. The list therefore has to be complete before the first call and
    // keep its order and storage afterwards.
    for (const auto& f : all_builtins()) out.push_back(required_params(f));
    return out;
  }();
  // Subtracting the start of the array from the address of b gives its position in elements; the
  // third built-in yields 2.
  const Required& r = all[static_cast<std::size_t>(&b - all_builtins().data())];
  // Arities past the last row use the last row. For a variadic function with min_arity 2 there is
  // one row, so arity 5 gives min(3, 0) = 0. The size() - 1 relies on at least one row, which
  // required_params provides if max_arity is negative or not less than min_arity.
  const auto& params = r[std::min(static_cast<std::size_t>(arity - b.min_arity), r.size() - 1)];
  // An empty row belongs to an arity without parameters or without a declared signature. Returning
  // here also keeps size() - 1 below from wrapping around.
  if (params.empty()) return false;
  // Indexes past the end repeat the last parameter, as in a variadic call: with two flags, i = 4
  // reads min(4, 1) = 1.
  return params[std::min(i, params.size() - 1)];
}

// Finds the declared signature for exactly this arity, or makes one by repeating the last
// parameter of a variadic entry. Only uri and local of b are read, so unlike in
// builtin_param_required a copy of a Builtin works too. The result is the caller's own copy and
// may be changed without touching the table.
std::optional<FunctionSignature> builtin_signature(const Builtin& b, int arity) {
  static const std::multimap<Key, Declared> all = parse_all();
  // The range is empty when the name is not in the table; the loop is then skipped and the
  // function returns nullopt.
  auto [lo, hi] = all.equal_range(Key{std::string(b.uri), std::string(b.local)});
  for (auto it = lo; it != hi; ++it) {
    const Declared& d = it->second;
    int n = static_cast<int>(d.signature.params.size());
    // An exact match is returned as declared, so fn:concat with two arguments needs no expansion.
    if (n == arity) return d.signature;
    // A variadic entry only stretches upwards. fn:concat with one argument passes both tests and
    // ends as nullopt.
    if (d.variadic && arity > n) {
      // The expansion works on a copy because the stored entry serves every other arity as well.
      FunctionSignature s = d.signature;
      // Extends the list to the wanted length with copies of the last declared parameter: from 2
      // to arity 5 it appends three. back() always has an element to return, since the ", ..."
      // mark starts with a comma and so follows at least one parameter.
      s.params.resize(static_cast<std::size_t>(arity), d.signature.params.back());
      return s;
    }
  }
  // Reached for an unknown name and for an arity that is not declared, such as fn:format-time with
  // 3 arguments. required_params depends on this being an empty result and not an error, as it
  // tries each arity between the least and the greatest.
  return std::nullopt;
}

}  // namespace korvane_xml::xpath
