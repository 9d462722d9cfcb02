#include "xml/xpath/optimize.hpp"

#include "xml/xpath/functions.hpp"
#include "xml/xpath/namespaces.hpp"

namespace korvane_xml::xpath {

namespace {

bool uses_position(const Expr& e) {
  if (e.kind == ExprKind::StaticCall && e.fn->uri == ns::kFn && (e.fn->local == "position" || e.fn->local == "last"))
    return true;
  for (const auto& k : e.kids)
    if (uses_position(*k)) return true;
  return false;
}

// A predicate whose value is never a number, so it filters by truth only.
bool boolean_predicate(const Expr& p) {
  switch (p.kind) {
    case ExprKind::GeneralComp:
    case ExprKind::ValueComp:
    case ExprKind::NodeComp:
    case ExprKind::And:
    case ExprKind::Or:
    case ExprKind::Step:
    case ExprKind::Path:
    case ExprKind::InstanceOf:
    case ExprKind::Castable: return !uses_position(p);
    default: return false;
  }
}

bool is_any_descendant_or_self(const Expr& e) {
  return e.kind == ExprKind::Step && e.axis == Axis::DescendantOrSelf && e.test.kind == NodeTest::Kind::AnyKind &&
         e.kids.empty();
}

}  // namespace

void optimize(Expr& e) {
  for (auto& k : e.kids) optimize(*k);
  if (e.kind != ExprKind::Path) return;
  for (std::size_t i = 0; i + 1 < e.kids.size(); ++i) {
    Expr& next = *e.kids[i + 1];
    if (!is_any_descendant_or_self(*e.kids[i]) || next.kind != ExprKind::Step || next.axis != Axis::Child) continue;
    bool ok = true;
    for (const auto& p : next.kids) ok = ok && boolean_predicate(*p);
    if (!ok) continue;
    next.axis = Axis::Descendant;
    e.kids.erase(e.kids.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace korvane_xml::xpath
