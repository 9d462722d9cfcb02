#include "xml/xpath/ast.hpp"

namespace korvane_xml::xpath {

Expr::~Expr() {
  // Long operator chains make trees far deeper than the stack could unwind.
  std::vector<ExprPtr> pending = std::move(kids);
  while (!pending.empty()) {
    ExprPtr e = std::move(pending.back());
    pending.pop_back();
    if (!e) continue;  // moved out
    for (auto& k : e->kids) pending.push_back(std::move(k));
    e->kids.clear();
  }
}

}  // namespace korvane_xml::xpath
