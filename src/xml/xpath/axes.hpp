// Walks along an axis: each node the axis reaches from a context node, in the
// axis's own order (reverse document order for the reverse axes).
#pragma once

#include <libxml/tree.h>

#include <vector>

#include "xml/xpath/ast.hpp"
#include "xml/xpath/nodes.hpp"

namespace korvane_xml::xpath {

// Pre-order walk of the descendants of `n`.
template <typename F>
void for_each_descendant(xmlNode* n, F&& visit) {
  xmlNode* c = first_child(n);
  while (c) {
    // The next node is read before the visit, so that fetching it overlaps the visit's work.
    xmlNode* down = first_child(c);
    visit(c);
    if (down) {
      c = down;
      continue;
    }
    while (c && c != n) {
      if (xmlNode* s = next_sibling(c)) {
        c = s;
        break;
      }
      c = parent_of(c);
      if (c == n) c = nullptr;
    }
  }
}

// Reverse document order of the subtree of `n` (n last).
template <typename F>
void for_subtree_reversed(xmlNode* n, F&& visit) {
  std::vector<xmlNode*> nodes{n};
  for_each_descendant(n, [&](xmlNode* c) { nodes.push_back(c); });
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) visit(*it);
}

// Every node on `axis` from `n`, in axis order. The namespace axis reaches nothing
// here: its nodes are made by the evaluator (Evaluator::namespace_nodes).
template <typename F>
void walk_axis(Axis axis, xmlNode* n, F&& visit) {
  switch (axis) {
    case Axis::Child:
      for (xmlNode* c = first_child(n); c;) {
        xmlNode* next = next_sibling(c);
        visit(c);
        c = next;
      }
      break;
    case Axis::Descendant: for_each_descendant(n, visit); break;
    case Axis::DescendantOrSelf:
      visit(n);
      for_each_descendant(n, visit);
      break;
    case Axis::Attribute:
      for (xmlNode* a = first_attribute(n); a; a = a->next) visit(a);
      break;
    case Axis::Self: visit(n); break;
    case Axis::Parent:
      if (xmlNode* p = parent_of(n)) visit(p);
      break;
    case Axis::Ancestor:
    case Axis::AncestorOrSelf:
      if (axis == Axis::AncestorOrSelf) visit(n);
      for (xmlNode* p = parent_of(n); p; p = parent_of(p)) visit(p);
      break;
    case Axis::FollowingSibling:
      for (xmlNode* s = next_sibling(n); s; s = next_sibling(s)) visit(s);
      break;
    case Axis::PrecedingSibling:
      for (xmlNode* s = prev_sibling(n); s; s = prev_sibling(s)) visit(s);
      break;
    case Axis::Following: {
      xmlNode* start = n;
      if (is_attribute(n) || is_namespace(n)) {
        start = parent_of(n);
        for_each_descendant(start, visit);
      }
      for (xmlNode* a = start; a; a = parent_of(a))
        for (xmlNode* s = next_sibling(a); s; s = next_sibling(s)) {
          visit(s);
          for_each_descendant(s, visit);
        }
      break;
    }
    case Axis::Preceding: {
      xmlNode* start = is_attribute(n) || is_namespace(n) ? parent_of(n) : n;
      for (xmlNode* a = start; a; a = parent_of(a))
        for (xmlNode* s = prev_sibling(a); s; s = prev_sibling(s)) for_subtree_reversed(s, visit);
      break;
    }
    case Axis::Namespace: break;
  }
}

}  // namespace korvane_xml::xpath
