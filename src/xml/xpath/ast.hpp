// The compiled form of an expression: a tree of Expr nodes whose names,
// variables and functions are already resolved.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xml/xpath/value.hpp"

namespace korvane_xml::xpath {

struct Builtin;

enum class Axis {
  Child, Descendant, Attribute, Self, DescendantOrSelf, FollowingSibling, Following,
  Parent, Ancestor, PrecedingSibling, Preceding, AncestorOrSelf, Namespace,
};
bool is_reverse(Axis a);

struct NodeTest {
  enum class Kind { Name, AnyKind, Text, Comment, PI, Element, Attribute, Document, NamespaceNode };
  Kind kind = Kind::AnyKind;
  // Name tests (and the name of element()/attribute()/processing-instruction()):
  bool any_ns = true;
  bool any_local = true;
  std::string uri;
  std::string local;
  // document-node(element(...)): the element test inside.
  std::shared_ptr<NodeTest> inner;
  // A type annotation other than untyped: no node of an untyped tree matches.
  bool impossible = false;
};

struct SequenceType;

struct ItemType {
  enum class Kind { AnyItem, Atomic, Node, AnyFunction, Function, AnyMap, Map, AnyArray, Array };
  Kind kind = Kind::AnyItem;
  Type atomic = Type::AnyAtomic;
  NodeTest node;
  std::vector<SequenceType> params;       // Function: parameter types
  std::shared_ptr<SequenceType> result;   // Function result, Map value, Array member
  Type key = Type::AnyAtomic;             // Map key
};

struct SequenceType {
  enum class Occ { One, Optional, Star, Plus };
  bool empty = false;  // empty-sequence()
  ItemType item;
  Occ occ = Occ::One;
};

enum class ExprKind {
  Literal, VarRef, ContextItem, Root, Comma, Range, Or, And,
  GeneralComp, ValueComp, NodeComp, Concat, Arith, Negate, Union, Intersect, Except,
  InstanceOf, Treat, Castable, Cast, SimpleMap, Path, Step, Filter,
  StaticCall, DynamicCall, NamedRef, InlineFunction, MapCtor, SquareArray, CurlyArray,
  Lookup, UnaryLookup, For, Let, Some, Every, If, Placeholder,
};

struct Capture {
  int from;  // slot in the enclosing frame
  int to;    // slot in the function's frame
};

struct Expr {
  Expr() = default;
  Expr(Expr&&) = default;
  Expr& operator=(Expr&&) = default;
  ~Expr();  // releases deep trees without recursion

  ExprKind kind;
  std::size_t pos = 0;
  std::vector<std::unique_ptr<Expr>> kids;
  // CmpOp, node comparison (0 is, 1 <<, 2 >>), lookup (0 key, 1 wildcard). Or, And, Concat,
  // Union, Intersect, Except, SimpleMap, Filter and Arith take any number of kids, applied
  // left to right; Arith joins kid i to the ones before it by ops[i - 1] (an ArithOp).
  int op = 0;
  std::vector<int> ops;
  Axis axis = Axis::Child;
  NodeTest test;        // Step
  SequenceType type;    // InstanceOf, Treat, Castable, Cast, InlineFunction result
  std::optional<Atomic> literal;
  std::optional<Item> literal_item;  // Literal: its value as one shared item, set by optimize
  int slot = -1;        // VarRef, For, Let, Some, Every: the variable's slot
  const Builtin* fn = nullptr;  // StaticCall, NamedRef
  int arity = 0;        // NamedRef
  // InlineFunction
  std::vector<int> param_slots;
  std::vector<SequenceType> param_types;
  std::vector<Capture> captures;
  int frame_size = 0;
  bool has_result_type = false;
  bool ordered = false;  // Path: steps keep document order without sorting
  bool invariant = false;  // Path: absolute, free of variables, inside a loop: evaluated once per root
  bool last_use = false;   // VarRef: the only read of its variable per binding; takes the value over
};

using ExprPtr = std::unique_ptr<Expr>;

}  // namespace korvane_xml::xpath
