// The built-in atomic types and their derivation tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane_xml::xpath {

enum class Type : std::uint8_t {
  AnyAtomic,
  UntypedAtomic,
  String, NormalizedString, Token, Language, NMTOKEN, Name, NCName, ID, IDREF, ENTITY,
  AnyURI,
  Boolean,
  Decimal, Integer, NonPositiveInteger, NegativeInteger, Long, Int, Short, Byte,
  NonNegativeInteger, UnsignedLong, UnsignedInt, UnsignedShort, UnsignedByte, PositiveInteger,
  Double, Float,
  QName, NOTATION,
  DateTime, DateTimeStamp, Date, Time,
  Duration, YearMonthDuration, DayTimeDuration,
  GYear, GYearMonth, GMonth, GMonthDay, GDay,
  HexBinary, Base64Binary,
  Numeric,  // the union xs:numeric; never the type of a value
  Error,    // xs:error, the union with no members: no value has it
  Count_,
};

// Local name in the xs namespace ("integer").
std::string_view type_name(Type t);
std::optional<Type> type_from_name(std::string_view local);
// The type this one is derived from by restriction (AnyAtomic for primitives).
Type parent_type(Type t);
// True when `t` is `base` or derived from it (Numeric: any numeric type).
bool derives_from(Type t, Type base);
// The primitive ancestor (Integer for all integer types, String for strings...).
Type primitive_type(Type t);
bool is_integer_type(Type t);
bool is_numeric(Type t);
bool is_string_like(Type t);  // string, anyURI, untypedAtomic and derived
// Inclusive bounds of an integer type, when narrower than 64 bits signed.
struct IntRange {
  std::int64_t min;
  std::int64_t max;
  bool unsigned_64;  // unsignedLong: values beyond int64 are not representable
};
IntRange integer_range(Type t);

}  // namespace korvane_xml::xpath
