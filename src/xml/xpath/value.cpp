#include "xml/xpath/value.hpp"

#include <cmath>

#include "xml/xpath/atomic.hpp"

namespace korvane_xml::xpath {

std::string map_key(const Atomic& a) {
  Type p = primitive_type(a.type());
  switch (p) {
    case Type::Integer: return "n:" + std::to_string(a.i());
    case Type::Decimal: return "n:" + a.dec().to_string();
    case Type::Double:
    case Type::Float: {
      double d = a.d();
      if (std::isnan(d)) return "n:NaN";
      if (auto dec = Decimal::from_double(d); dec && dec->to_double() == d) return "n:" + dec->to_string();
      return "n:" + format_double(d);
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
  std::string base = "t" + std::to_string(static_cast<int>(p)) + ":";
  if (v.tz) return base + "z" + to_seconds(v, 0).value_or(Decimal()).to_string();
  return base + to_string(a);
}

const Sequence* MapItem::get(const Atomic& key) const {
  auto it = index_.find(map_key(key));
  return it == index_.end() ? nullptr : &entries_[it->second].value;
}

void MapItem::put(const Atomic& key, Sequence value) {
  auto [it, inserted] = index_.try_emplace(map_key(key), entries_.size());
  if (inserted) {
    entries_.push_back({key, std::move(value)});
  } else {
    entries_[it->second] = {key, std::move(value)};
  }
}

void MapItem::remove(const Atomic& key) {
  auto it = index_.find(map_key(key));
  if (it == index_.end()) return;
  std::size_t pos = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
  for (auto& [k, i] : index_)
    if (i > pos) --i;
}

}  // namespace korvane_xml::xpath
