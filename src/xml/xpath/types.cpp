/*
 * Answers questions about the atomic types from one table, which gives each type's name and
 * parent. Derivation tests climb the parent links until they meet the wanted type or AnyAtomic,
 * the root. The unions Numeric and Error are no row's parent, so climbing cannot reach them and
 * they are decided as special cases. Integer bounds are kept apart from the table, in a switch.
 */
#include "xml/xpath/types.hpp"

#include <array>
#include <limits>

namespace korvane_xml::xpath {

namespace {

struct TypeInfo {
  Type type;
  std::string_view name;
  Type parent;
};

// Rows must stand in the order of the enum, because info() indexes by the enum's value and does
// not look at the type column. AnyAtomic is its own parent, so a climb has to stop there
// explicitly.
constexpr std::array<TypeInfo, static_cast<std::size_t>(Type::Count_)> kTypes{{
    {Type::AnyAtomic, "anyAtomicType", Type::AnyAtomic},
    {Type::UntypedAtomic, "untypedAtomic", Type::AnyAtomic},
    {Type::String, "string", Type::AnyAtomic},
    {Type::NormalizedString, "normalizedString", Type::String},
    {Type::Token, "token", Type::NormalizedString},
    {Type::Language, "language", Type::Token},
    {Type::NMTOKEN, "NMTOKEN", Type::Token},
    {Type::Name, "Name", Type::Token},
    {Type::NCName, "NCName", Type::Name},
    {Type::ID, "ID", Type::NCName},
    {Type::IDREF, "IDREF", Type::NCName},
    {Type::ENTITY, "ENTITY", Type::NCName},
    {Type::AnyURI, "anyURI", Type::AnyAtomic},
    {Type::Boolean, "boolean", Type::AnyAtomic},
    {Type::Decimal, "decimal", Type::AnyAtomic},
    {Type::Integer, "integer", Type::Decimal},
    {Type::NonPositiveInteger, "nonPositiveInteger", Type::Integer},
    {Type::NegativeInteger, "negativeInteger", Type::NonPositiveInteger},
    {Type::Long, "long", Type::Integer},
    {Type::Int, "int", Type::Long},
    {Type::Short, "short", Type::Int},
    {Type::Byte, "byte", Type::Short},
    {Type::NonNegativeInteger, "nonNegativeInteger", Type::Integer},
    {Type::UnsignedLong, "unsignedLong", Type::NonNegativeInteger},
    {Type::UnsignedInt, "unsignedInt", Type::UnsignedLong},
    {Type::UnsignedShort, "unsignedShort", Type::UnsignedInt},
    {Type::UnsignedByte, "unsignedByte", Type::UnsignedShort},
    {Type::PositiveInteger, "positiveInteger", Type::NonNegativeInteger},
    {Type::Double, "double", Type::AnyAtomic},
    {Type::Float, "float", Type::AnyAtomic},
    {Type::QName, "QName", Type::AnyAtomic},
    {Type::NOTATION, "NOTATION", Type::AnyAtomic},
    {Type::DateTime, "dateTime", Type::AnyAtomic},
    {Type::DateTimeStamp, "dateTimeStamp", Type::DateTime},
    {Type::Date, "date", Type::AnyAtomic},
    {Type::Time, "time", Type::AnyAtomic},
    {Type::Duration, "duration", Type::AnyAtomic},
    {Type::YearMonthDuration, "yearMonthDuration", Type::Duration},
    {Type::DayTimeDuration, "dayTimeDuration", Type::Duration},
    {Type::GYear, "gYear", Type::AnyAtomic},
    {Type::GYearMonth, "gYearMonth", Type::AnyAtomic},
    {Type::GMonth, "gMonth", Type::AnyAtomic},
    {Type::GMonthDay, "gMonthDay", Type::AnyAtomic},
    {Type::GDay, "gDay", Type::AnyAtomic},
    {Type::HexBinary, "hexBinary", Type::AnyAtomic},
    {Type::Base64Binary, "base64Binary", Type::AnyAtomic},
    {Type::Numeric, "numeric", Type::AnyAtomic},
    {Type::Error, "error", Type::AnyAtomic},
}};

// Precondition: t is a real type, not Count_, which would index one past the last row.
const TypeInfo& info(Type t) { return kTypes[static_cast<std::size_t>(t)]; }

}  // namespace

std::string_view type_name(Type t) { return info(t).name; }

// Matches the bare local name exactly, case included: "integer" is found, "xs:integer" is not. The
// abstract names "anyAtomicType", "numeric" and "error" are found too, so a caller that needs a
// type values can have must exclude them itself.
std::optional<Type> type_from_name(std::string_view local) {
  for (const auto& t : kTypes)
    if (t.name == local) return t.type;
  return std::nullopt;
}

Type parent_type(Type t) { return info(t).parent; }

bool derives_from(Type t, Type base) {
  if (base == Type::AnyAtomic) return true;
  // is_numeric calls back here only with Decimal as the base, so the recursion ends at once.
  if (base == Type::Numeric) return is_numeric(t);
  // False even when t is Error itself.
  if (base == Type::Error) return false;
  // Byte against Integer climbs Short, Int, Long, Integer and succeeds; Byte against String goes
  // on through Decimal to AnyAtomic and fails.
  for (;;) {
    if (t == base) return true;
    if (t == Type::AnyAtomic) return false;
    t = info(t).parent;
  }
}

Type primitive_type(Type t) {
  if (t == Type::AnyAtomic || t == Type::Numeric || t == Type::Error) return t;
  // Integers stop here instead of climbing on to Decimal, so Short gives Integer. Callers rely on
  // the difference: map_key reads an integer's payload with other accessors than a decimal's.
  if (derives_from(t, Type::Integer)) return Type::Integer;
  while (info(t).parent != Type::AnyAtomic) t = info(t).parent;
  return t;
}

bool is_integer_type(Type t) { return derives_from(t, Type::Integer); }

bool is_numeric(Type t) {
  return t == Type::Double || t == Type::Float || derives_from(t, Type::Decimal) || t == Type::Numeric;
}

bool is_string_like(Type t) {
  // untypedAtomic and anyURI are primitives beside string, so the climb to String would miss them.
  return t == Type::UntypedAtomic || t == Type::AnyURI || derives_from(t, Type::String);
}

IntRange integer_range(Type t) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  switch (t) {
    case Type::NonPositiveInteger: return {lo, 0, false};
    case Type::NegativeInteger: return {lo, -1, false};
    case Type::Int: return {INT32_MIN, INT32_MAX, false};
    case Type::Short: return {INT16_MIN, INT16_MAX, false};
    case Type::Byte: return {INT8_MIN, INT8_MAX, false};
    case Type::NonNegativeInteger: return {0, hi, false};
    // The type's real maximum, 2^64 - 1, does not fit the field, so max stops at the int64 maximum
    // and the flag tells the caller that larger values exist.
    case Type::UnsignedLong: return {0, hi, true};
    case Type::UnsignedInt: return {0, UINT32_MAX, false};
    case Type::UnsignedShort: return {0, UINT16_MAX, false};
    case Type::UnsignedByte: return {0, UINT8_MAX, false};
    case Type::PositiveInteger: return {1, hi, false};
    // Integer and Long share this range with types that are not integers at all, so the result
    // does not show whether t is an integer type.
    default: return {lo, hi, false};
  }
}

}  // namespace korvane_xml::xpath
