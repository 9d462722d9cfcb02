// Comparison and arithmetic of atomic values.
#pragma once

#include <optional>

#include "xml/xpath/value.hpp"

namespace korvane_xml::xpath {

enum class CmpOp { Eq, Ne, Lt, Le, Gt, Ge };
enum class ArithOp { Add, Sub, Mul, Div, IDiv, Mod };

// The implicit timezone of every evaluation, in minutes.
inline constexpr int kImplicitTimezone = 0;

// Value comparison (`eq`, `lt`...). untypedAtomic compares as xs:string.
// Throws XPTY0004 when the types are not comparable with `op`.
bool compare_values(const Atomic& a, const Atomic& b, CmpOp op);
// General comparison of one pair (`=`, `<`...): untypedAtomic is first cast
// to the other operand's type (to xs:double against numbers).
bool general_compare(const Atomic& a, const Atomic& b, CmpOp op);
// Order for sorting, min and max: negative, zero or positive; nullopt when
// either is NaN. Throws XPTY0004 when not comparable.
std::optional<int> compare_order(const Atomic& a, const Atomic& b);
// Equality of fn:deep-equal and fn:distinct-values: NaN equals NaN and
// incomparable values are simply unequal.
bool atomic_equal(const Atomic& a, const Atomic& b);
// Numeric and date/duration arithmetic; untypedAtomic operands are cast to xs:double.
Atomic arithmetic(const Atomic& a, const Atomic& b, ArithOp op);
Atomic negate(const Atomic& a);

}  // namespace korvane_xml::xpath
