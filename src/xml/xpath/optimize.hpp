// Rewrites of the compiled tree that keep its meaning and save work.
#pragma once

#include "xml/xpath/ast.hpp"

namespace korvane_xml::xpath {

// `//name[p]` (descendant-or-self::node()/child::name[p]) becomes
// descendant::name[p] when p cannot depend on position; invariant paths in
// loops are marked, and so is the only read of a variable per binding.
void optimize(Expr& e);

}  // namespace korvane_xml::xpath
