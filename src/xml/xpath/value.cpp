/*
 * Charges atomic values to the memory budget and implements the map item. Each map operation turns
 * its key into a string with map_key, then finds that string's place in slots_, by a scan while
 * there are few places and through index_ beyond that. Places keep insertion order and removal
 * leaves a null, so index_ has to be kept in step with slots_ on every change.
 */
#include "xml/xpath/value.hpp"

#include <cmath>

#include "xml/xpath/atomic.hpp"

namespace korvane_xml::xpath {

namespace {

// An atomic value and the bytes its string holds outside it, counted while it lives.
struct HeldAtomic {
  // Charges nothing itself: hold() has already taken these bytes, and the destructor gives the
  // same number back.
  HeldAtomic(Atomic v, std::size_t outside) : value(std::move(v)), outside(outside) {}
  HeldAtomic(const HeldAtomic&) = delete;
  HeldAtomic& operator=(const HeldAtomic&) = delete;
  ~HeldAtomic() { memory_budget::give(outside); }
  Atomic value;
  std::size_t outside;
};

std::size_t outside_bytes(const Atomic& a) {
  const auto* s = std::get_if<std::string>(&a.payload());
  // A string no larger than an empty one's capacity lives inside the object and counts 0; a longer
  // one counts its capacity plus the terminator, so 30 gives 31.
  return s && s->capacity() > std::string().capacity() ? s->capacity() + 1 : 0;
}

}  // namespace

std::shared_ptr<const Atomic> Item::hold(Atomic a) {
  // Measured before the move below empties the string.
  std::size_t outside = outside_bytes(a);
  if (outside == 0) return std::allocate_shared<const Atomic>(Counted<Atomic>(), std::move(a));
  memory_budget::take(outside);
  std::shared_ptr<const HeldAtomic> held;
  try {
    held = std::allocate_shared<const HeldAtomic>(Counted<HeldAtomic>(), std::move(a), outside);
  } catch (...) {
    // No HeldAtomic was built, so no destructor will return the bytes.
    memory_budget::give(outside);
    throw;
  }
  // Points at the value but shares ownership of the whole HeldAtomic, so the charge lasts until
  // the last holder lets go.
  return std::shared_ptr<const Atomic>(held, &held->value);
}

// The leading letter keeps kinds apart: integer 1 is "n:1", string "1" is "s:1", true is "b:1".
std::string map_key(const Atomic& a) {
  Type p = primitive_type(a.type());
  switch (p) {
    // Numbers by their exact value: a double or float as the decimal its binary value is.
    case Type::Integer: return "n:" + (a.big_integer() ? a.integer_value().to_string() : std::to_string(a.i()));
    case Type::Decimal: return "n:" + a.dec().to_string();
    case Type::Double:
    case Type::Float: {
      double d = a.d();
      if (std::isnan(d)) return "n:NaN";
      if (std::isinf(d)) return d > 0 ? "n:INF" : "n:-INF";
      // Whole doubles in int64 range print as integers do, so 2.0 and integer 2 both give "n:2",
      // and -0.0 gives "n:0".
      if (d == std::trunc(d) && std::fabs(d) < 9e18) return "n:" + std::to_string(static_cast<std::int64_t>(d));
      return "n:" + Decimal::from_double(d, true)->to_string();
    }
    case Type::Boolean: return a.b() ? "b:1" : "b:0";
    case Type::QName:
    case Type::NOTATION: return "q:" + a.q().clark();
    case Type::HexBinary:
    case Type::Base64Binary: return "x:" + a.s();
    case Type::String:
    case Type::UntypedAtomic:
    case Type::AnyURI: return "s:" + a.s();
    default: break;
  }
  if (p == Type::Duration) {
    const auto& d = a.dur();
    return "u:" + std::to_string(d.months) + ":" + d.seconds.to_string();
  }
  const DateTimeValue& v = a.dt();
  // The type number separates, say, a date from a dateTime, and "z" keeps values with a timezone
  // from matching those without.
  std::string base = "t" + std::to_string(static_cast<int>(p)) + ":";
  if (v.tz) return base + "z" + to_seconds(v, 0).value_or(Decimal()).to_string();
  return base + to_string(a);
}

std::optional<std::size_t> MapItem::find(const std::string& id) const {
  // Counts places, removed ones included; put and remove must use the same test, or the index
  // would be missing entries.
  if (slots_.size() > kSmall) {
    const std::size_t* at = index_.find(id);
    return at ? std::optional(*at) : std::nullopt;
  }
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i] && std::string_view(slots_[i]->id) == id) return i;
  return std::nullopt;
}

const Sequence* MapItem::get(const Atomic& key) const {
  auto at = find(map_key(key));
  return at ? &slots_[*at]->entry.value : nullptr;
}

void MapItem::put(Item key, Sequence value) {
  std::string id = map_key(key.atomic());
  auto at = find(id);
  // Builds a new slot even for an existing key, since copies of this map may share the old one.
  auto slot = std::allocate_shared<const Slot>(Counted<Slot>(), Slot{CountedString(id), {std::move(key), std::move(value)}});
  if (at) {
    slots_.set(*at, std::move(slot));
    return;
  }
  slots_.push_back(std::move(slot));
  ++size_;
  // The ninth place switches from scanning to the index, so all earlier places must be entered as
  // well.
  if (slots_.size() == kSmall + 1) {
    reindex();
  } else if (slots_.size() > kSmall) {
    index_.insert_or_assign(std::move(id), slots_.size() - 1);
  }
}

void MapItem::remove(const Atomic& key) {
  std::string id = map_key(key);
  auto at = find(id);
  if (!at) return;
  // Leaves a null so that the places recorded in index_ for other keys stay right.
  slots_.set(*at, nullptr);
  --size_;
  if (slots_.size() > kSmall) index_.erase(id);
  // With 12 places, the seventh removal leaves 5 live and 12 > 10, so the map shrinks to 5 places
  // and returns to scanning.
  if (slots_.size() > kSmall && slots_.size() > 2 * size_) {
    // Removed places outnumber the live ones: drop them (amortized constant time per removal).
    Slots live;
    for (const auto& slot : slots_)
      if (slot) live.push_back(slot);
    slots_ = std::move(live);
    reindex();
  }
}

void MapItem::reindex() {
  index_ = {};
  if (slots_.size() <= kSmall) return;
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i]) index_.insert_or_assign(slots_[i]->id, i);
}

}  // namespace korvane_xml::xpath
