/*
 * Turns expression text into a tree of Expr nodes by recursive descent. The constructor tokenizes
 * the whole text, then run() calls expr(), and control falls through one method per precedence
 * level, loosest first, down to step() and primary(). A level parses its left operand with the
 * next tighter level and wraps it in a node if its own operator follows; otherwise it hands the
 * operand up unchanged. The methods share the token cursor and the scope stack, on which a
 * variable must be bound before the text that may use it is parsed, and popped afterwards. A
 * syntax error throws and ends the parse.
 */
#include "xml/xpath/parser.hpp"

#include "xml/xpath/atomic.hpp"
#include "xml/xpath/compare.hpp"
#include "xml/xpath/error.hpp"
#include "xml/xpath/parser_impl.hpp"
#include "xml/xpath/stack_guard.hpp"

namespace korvane_xml::xpath {

// The Parser lives for this one call, so an exception on the way leaves no half-moved cursor or
// unpopped scope behind.
Parsed parse(std::string_view text, const StaticContext& sc) { return Parser(text, sc).run(); }

SequenceType parse_sequence_type(std::string_view text, const StaticContext& sc) {
  return Parser(text, sc).run_sequence_type();
}

Parser::Parser(std::string_view text, const StaticContext& sc) : text_(text), toks_(tokenize(text)), sc_(sc) {}

Parsed Parser::run() {
  // External variables are bound before anything is parsed: they must take the first slots of the
  // top-level frame.
  for (const auto& v : sc_.variables()) scopes_.bind(v);
  ExprPtr root = expr();
  // expr() stops at the first token it cannot use and does not complain itself. Leftovers, such as
  // the second "=" in "1 = 2 = 3", are caught here.
  if (peek().kind != Tok::End) error("unexpected '" + peek().text + "'");
  // The frame size is read after the parse because for, let and quantified clauses bind further
  // slots on the way.
  return {std::move(root), scopes_.frame_size()};
}

SequenceType Parser::run_sequence_type() {
  SequenceType type = sequence_type();
  if (peek().kind != Tok::End) error("unexpected '" + peek().text + "'");
  return type;
}

// Looking past the end yields the last token again, so lookahead needs no bounds check by the
// caller. This relies on the token list never being empty.
const Token& Parser::peek(std::size_t k) const {
  std::size_t at = i_ + k;
  return at < toks_.size() ? toks_[at] : toks_.back();
}

// Returns a copy, so the caller may keep the token while the cursor moves on. The cursor stops at
// the last token, and calls made there return that same token again.
Token Parser::next() {
  Token t = peek();
  if (i_ < toks_.size() - 1) ++i_;
  return t;
}

bool Parser::is_symbol(std::string_view s, std::size_t k) const {
  const Token& t = peek(k);
  return t.kind == Tok::Symbol && t.text == s;
}

// Keywords are not reserved by the lexer: a name counts as one only where a method asks for it. A
// prefixed or braced name never matches, so "p:return" stays an ordinary name.
bool Parser::is_name(std::string_view s, std::size_t k) const {
  const Token& t = peek(k);
  return t.kind == Tok::Name && !t.braced && t.prefix.empty() && t.text == s;
}

bool Parser::accept_symbol(std::string_view s) {
  if (!is_symbol(s)) return false;
  next();
  return true;
}

bool Parser::accept_name(std::string_view s) {
  if (!is_name(s)) return false;
  next();
  return true;
}

void Parser::expect_symbol(std::string_view s) {
  if (!accept_symbol(s)) error("expected '" + std::string(s) + "'");
}

void Parser::expect_name(std::string_view s) {
  if (!accept_name(s)) error("expected '" + std::string(s) + "'");
}

// Position and found text come from the token at the cursor, so a caller that has already taken a
// token with next() reports the one after it.
void Parser::error(const std::string& what) const {
  const Token& t = peek();
  std::string found = t.kind == Tok::End ? "end of expression" : "'" + t.text + "'";
  fail("XPST0003", what + " at offset " + std::to_string(t.pos) + " (found " + found + ")");
}

// The node gets the position of the token at the cursor. Call this before next() when the node
// should point at its first token, or set pos afterwards as relative_path() and postfix() do.
ExprPtr Parser::make(ExprKind kind) const {
  auto e = std::make_unique<Expr>();
  e->kind = kind;
  e->pos = peek().pos;
  return e;
}

namespace {

ExprPtr binary(ExprKind kind, ExprPtr a, ExprPtr b, int op = 0) {
  auto e = std::make_unique<Expr>();
  e->kind = kind;
  // The position is that of the left operand, where the whole expression begins; it must be read
  // before a is moved away.
  e->pos = a->pos;
  e->op = op;
  e->kids.push_back(std::move(a));
  e->kids.push_back(std::move(b));
  return e;
}

// `a op b` for a left-associative operator: b joins a when a is already a chain
// of that operator, so that long chains make wide trees, not deep ones.
ExprPtr chain(ExprKind kind, ExprPtr a, ExprPtr b, int op = 0) {
  // "a or b or c" first gives Or[a, b], then c joins it as Or[a, b, c]. Only the left side is
  // merged: "a except (b except c)" keeps its inner node, since flattening that would change the
  // result. "a intersect b except c" changes kind and so gives Except[Intersect[a, b], c].
  if (a->kind != kind || a->op != op) return binary(kind, std::move(a), std::move(b), op);
  a->kids.push_back(std::move(b));
  return a;
}

// Arithmetic chains alike, each later operand with its own operator.
ExprPtr arith_chain(ExprPtr a, ArithOp op, ExprPtr b) {
  // "a * b + c" becomes one node with kids [a, b, c] and ops [Mul, Add], to be read from left to
  // right. That keeps precedence because a tighter right operand arrives as its own node: "a + b *
  // c" has kids [a, Arith[b, c]] and ops [Add].
  if (a->kind != ExprKind::Arith) {
    a = binary(ExprKind::Arith, std::move(a), std::move(b));
  } else {
    a->kids.push_back(std::move(b));
  }
  // Keeps the invariant that there is one operator fewer than operands: ops[i] joins kids[i + 1]
  // to what stands before it.
  a->ops.push_back(static_cast<int>(op));
  return a;
}

}  // namespace

// A single expression is returned bare; a Comma node appears only once a comma is seen. A Comma
// node without kids is used elsewhere in the parser for the empty sequence.
ExprPtr Parser::expr() {
  ExprPtr first = single();
  if (!is_symbol(",")) return first;
  auto e = make(ExprKind::Comma);
  e->kids.push_back(std::move(first));
  while (accept_symbol(",")) e->kids.push_back(single());
  return e;
}

ExprPtr Parser::single() {
  // Nested expressions come back through here, so this is one of the places where recursion depth
  // is checked before going deeper.
  check_stack();
  // The "$" after the word is what makes it a keyword. Without it, "for" or "some" falls through
  // to or_expr() and can be an element name in a path.
  if (is_symbol("$", 1)) {
    if (is_name("for")) return for_let(true);
    if (is_name("let")) return for_let(false);
    if (is_name("some")) return quantified(true);
    if (is_name("every")) return quantified(false);
  }
  if (is_name("if") && is_symbol("(", 1)) return if_expr();
  return or_expr();
}

ExprPtr Parser::for_let(bool is_for) {
  next();
  std::size_t bound = 0;
  std::vector<ExprPtr> clauses;
  do {
    auto clause = make(is_for ? ExprKind::For : ExprKind::Let);
    expect_symbol("$");
    Token name = next();
    if (name.kind != Tok::Name) error("expected a variable name");
    if (is_for) {
      expect_name("in");
    } else {
      expect_symbol(":=");
    }
    // The value is parsed before the name is bound, so in "let $x := $x + 1" the $x on the right
    // is an outer variable. Later clauses and the body do see the new one.
    clause->kids.push_back(single());
    clause->slot = scopes_.bind(resolve_name(name, false));
    ++bound;
    clauses.push_back(std::move(clause));
  } while (accept_symbol(","));
  expect_name("return");
  ExprPtr body = single();
  // Unbinds exactly the variables of this expression, and only after the body, which may refer to
  // all of them.
  scopes_.pop(bound);
  // Clauses are nested from the last to the first. "for $a in A, $b in B return R" becomes For a
  // [A, For b [B, R]], so kids[0] is the source and kids[1] is the body or the next clause.
  for (auto it = clauses.rbegin(); it != clauses.rend(); ++it) {
    (*it)->kids.push_back(std::move(body));
    body = std::move(*it);
  }
  return body;
}

// Works like for_let(): each source is parsed before its variable is bound, and the clauses are
// folded from the innermost outwards. "some $a in A, $b in B satisfies C" gives Some a [A, Some b
// [B, C]].
ExprPtr Parser::quantified(bool some) {
  next();
  std::size_t bound = 0;
  std::vector<ExprPtr> clauses;
  do {
    auto clause = make(some ? ExprKind::Some : ExprKind::Every);
    expect_symbol("$");
    Token name = next();
    if (name.kind != Tok::Name) error("expected a variable name");
    expect_name("in");
    clause->kids.push_back(single());
    clause->slot = scopes_.bind(resolve_name(name, false));
    ++bound;
    clauses.push_back(std::move(clause));
  } while (accept_symbol(","));
  expect_name("satisfies");
  ExprPtr body = single();
  scopes_.pop(bound);
  for (auto it = clauses.rbegin(); it != clauses.rend(); ++it) {
    (*it)->kids.push_back(std::move(body));
    body = std::move(*it);
  }
  return body;
}

// The kids are condition, then branch and else branch, in that order. The condition may hold
// commas because the parentheses close it; the branches may not, so "if (a) then b else c, d" is a
// sequence of the whole if and d.
ExprPtr Parser::if_expr() {
  auto e = make(ExprKind::If);
  next();
  expect_symbol("(");
  e->kids.push_back(expr());
  expect_symbol(")");
  expect_name("then");
  e->kids.push_back(single());
  expect_name("else");
  e->kids.push_back(single());
  return e;
}

ExprPtr Parser::or_expr() {
  ExprPtr a = and_expr();
  while (accept_name("or")) a = chain(ExprKind::Or, std::move(a), and_expr());
  return a;
}

ExprPtr Parser::and_expr() {
  ExprPtr a = comparison();
  while (accept_name("and")) a = chain(ExprKind::And, std::move(a), comparison());
  return a;
}

ExprPtr Parser::comparison() {
  ExprPtr a = concat();
  struct Op {
    std::string_view text;
    bool symbol;
    ExprKind kind;
    int op;
  };
  // is_symbol() and is_name() compare the whole token text, so "<" cannot match a "<=" token and
  // the order of the rows does not matter. For NodeComp, op is 0 for "is", 1 for "<<" and 2 for
  // ">>".
  static constexpr Op kOps[] = {
      {"=", true, ExprKind::GeneralComp, static_cast<int>(CmpOp::Eq)},
      {"!=", true, ExprKind::GeneralComp, static_cast<int>(CmpOp::Ne)},
      {"<", true, ExprKind::GeneralComp, static_cast<int>(CmpOp::Lt)},
      {"<=", true, ExprKind::GeneralComp, static_cast<int>(CmpOp::Le)},
      {">", true, ExprKind::GeneralComp, static_cast<int>(CmpOp::Gt)},
      {">=", true, ExprKind::GeneralComp, static_cast<int>(CmpOp::Ge)},
      {"eq", false, ExprKind::ValueComp, static_cast<int>(CmpOp::Eq)},
      {"ne", false, ExprKind::ValueComp, static_cast<int>(CmpOp::Ne)},
      {"lt", false, ExprKind::ValueComp, static_cast<int>(CmpOp::Lt)},
      {"le", false, ExprKind::ValueComp, static_cast<int>(CmpOp::Le)},
      {"gt", false, ExprKind::ValueComp, static_cast<int>(CmpOp::Gt)},
      {"ge", false, ExprKind::ValueComp, static_cast<int>(CmpOp::Ge)},
      {"is", false, ExprKind::NodeComp, 0},
      {"<<", true, ExprKind::NodeComp, 1},
      {">>", true, ExprKind::NodeComp, 2},
  };
  for (const auto& op : kOps) {
    if (op.symbol ? is_symbol(op.text) : is_name(op.text)) {
      next();
      // Returns after one operator instead of looping: comparisons do not chain, and a second
      // operator is left for the caller to reject.
      return binary(op.kind, std::move(a), concat(), op.op);
    }
  }
  return a;
}

ExprPtr Parser::concat() {
  ExprPtr a = range();
  while (accept_symbol("||")) a = chain(ExprKind::Concat, std::move(a), range());
  return a;
}

ExprPtr Parser::range() {
  ExprPtr a = additive();
  // Like a comparison, a range takes one operator at most, so "1 to 3 to 5" stops before the
  // second "to".
  if (accept_name("to")) return binary(ExprKind::Range, std::move(a), additive());
  return a;
}

ExprPtr Parser::additive() {
  ExprPtr a = multiplicative();
  for (;;) {
    if (accept_symbol("+")) {
      a = arith_chain(std::move(a), ArithOp::Add, multiplicative());
    } else if (accept_symbol("-")) {
      a = arith_chain(std::move(a), ArithOp::Sub, multiplicative());
    } else {
      return a;
    }
  }
}

ExprPtr Parser::multiplicative() {
  ExprPtr a = union_expr();
  for (;;) {
    ArithOp op;
    // An operand has just been parsed, so "*" means multiplication here and "div" or "mod" is an
    // operator. At the start of an operand, step() reads the same tokens as name tests.
    if (is_symbol("*")) {
      op = ArithOp::Mul;
    } else if (is_name("div")) {
      op = ArithOp::Div;
    } else if (is_name("idiv")) {
      op = ArithOp::IDiv;
    } else if (is_name("mod")) {
      op = ArithOp::Mod;
    } else {
      return a;
    }
    next();
    a = arith_chain(std::move(a), op, union_expr());
  }
}

ExprPtr Parser::union_expr() {
  ExprPtr a = intersect();
  while (accept_name("union") || accept_symbol("|")) a = chain(ExprKind::Union, std::move(a), intersect());
  return a;
}

// The two operators share one level and group from the left. A run of the same operator widens one
// node, and a change of operator starts a new node round the old one.
ExprPtr Parser::intersect() {
  ExprPtr a = instance_of();
  for (;;) {
    if (accept_name("intersect")) {
      a = chain(ExprKind::Intersect, std::move(a), instance_of());
    } else if (accept_name("except")) {
      a = chain(ExprKind::Except, std::move(a), instance_of());
    } else {
      return a;
    }
  }
}

// The four type operators nest as instance of, treat, castable, cast, with cast binding tightest:
// "$x cast as xs:integer instance of xs:integer" tests the result of the cast. Both keywords must
// be present before either is consumed.
ExprPtr Parser::instance_of() {
  ExprPtr a = treat();
  if (is_name("instance") && is_name("of", 1)) {
    next();
    next();
    auto e = make(ExprKind::InstanceOf);
    e->type = sequence_type();
    e->kids.push_back(std::move(a));
    return e;
  }
  return a;
}

ExprPtr Parser::treat() {
  ExprPtr a = castable();
  if (is_name("treat") && is_name("as", 1)) {
    next();
    next();
    auto e = make(ExprKind::Treat);
    e->type = sequence_type();
    e->kids.push_back(std::move(a));
    return e;
  }
  return a;
}

ExprPtr Parser::castable() {
  ExprPtr a = cast_expr();
  if (is_name("castable") && is_name("as", 1)) {
    next();
    next();
    auto e = make(ExprKind::Castable);
    bool optional = false;
    e->type.item.kind = ItemType::Kind::Atomic;
    e->type.item.atomic = single_type(optional);
    // A "?" after the type, as in "castable as xs:date?", is kept as the occurrence of the node's
    // type: Optional with it, One without.
    e->type.occ = optional ? SequenceType::Occ::Optional : SequenceType::Occ::One;
    e->kids.push_back(std::move(a));
    return e;
  }
  return a;
}

ExprPtr Parser::cast_expr() {
  ExprPtr a = arrow();
  if (is_name("cast") && is_name("as", 1)) {
    next();
    next();
    auto e = make(ExprKind::Cast);
    bool optional = false;
    e->type.item.kind = ItemType::Kind::Atomic;
    e->type.item.atomic = single_type(optional);
    e->type.occ = optional ? SequenceType::Occ::Optional : SequenceType::Occ::One;
    e->kids.push_back(std::move(a));
    return e;
  }
  return a;
}

ExprPtr Parser::arrow() {
  ExprPtr a = unary();
  // Each turn makes the result so far the first argument of the next call, so "$x => f() => g(1)"
  // means g(f($x), 1).
  while (accept_symbol("=>")) {
    std::size_t pos = peek().pos;
    if (peek().kind == Tok::Name) {
      Token name = next();
      if (!is_symbol("(")) error("expected an argument list after the arrow");
      auto args = argument_list();
      // The left side must be in the list before resolution, so that it counts towards the arity:
      // "$x => f(1)" looks for an f with two arguments.
      args.insert(args.begin(), std::move(a));
      a = resolve_static_call(function_name(name), std::move(args), pos);
      continue;
    }
    ExprPtr target;
    if (is_symbol("$")) {
      target = variable_ref();
    } else if (is_symbol("(")) {
      next();
      target = expr();
      expect_symbol(")");
    } else {
      error("expected a function after the arrow");
    }
    auto call = make(ExprKind::DynamicCall);
    call->kids.push_back(std::move(target));
    // Kid order for a dynamic call is the function, then the arguments. The left side of the arrow
    // therefore goes in directly after the target and before the written arguments.
    call->kids.push_back(std::move(a));
    for (auto& arg : argument_list()) call->kids.push_back(std::move(arg));
    a = std::move(call);
  }
  return a;
}

ExprPtr Parser::unary() {
  check_stack();
  if (is_symbol("-") || is_symbol("+")) {
    bool minus = next().text == "-";
    ExprPtr operand = unary();
    auto e = make(minus ? ExprKind::Negate : ExprKind::Arith);
    if (!minus) {
      // Unary plus: a numeric check, written as operand + nothing.
      e->kind = ExprKind::Negate;
      // Both signs give a Negate node, and op tells them apart: 0 for minus, 1 for plus. "-+1" is
      // Negate with op 0 round Negate with op 1.
      e->op = 1;
    }
    e->kids.push_back(std::move(operand));
    return e;
  }
  return simple_map();
}

ExprPtr Parser::simple_map() {
  ExprPtr a = path();
  while (accept_symbol("!")) a = chain(ExprKind::SimpleMap, std::move(a), path());
  return a;
}

namespace {

ExprPtr descendant_or_self_step(std::size_t pos) {
  // Stands for the "//" abbreviation. It has no predicates of its own: in "//a[1]" the predicate
  // belongs to the child step a that follows it.
  auto s = std::make_unique<Expr>();
  s->kind = ExprKind::Step;
  s->pos = pos;
  s->axis = Axis::DescendantOrSelf;
  s->test.kind = NodeTest::Kind::AnyKind;
  return s;
}

}  // namespace

ExprPtr Parser::path() {
  if (is_symbol("/")) {
    auto root = make(ExprKind::Root);
    next();
    // A lone "/" is a complete expression, so the next token decides whether a path follows.
    if (!starts_step()) return root;
    auto p = make(ExprKind::Path);
    p->kids.push_back(std::move(root));
    ExprPtr rest = relative_path(step());
    // Splices the steps in so that "/a/b" is the flat Path[Root, a, b]. In "/(a/b)" the path
    // arrives wrapped in a Comma node by primary(), so it is not spliced and stays one kid.
    if (rest->kind == ExprKind::Path) {
      for (auto& k : rest->kids) p->kids.push_back(std::move(k));
    } else {
      p->kids.push_back(std::move(rest));
    }
    return p;
  }
  if (is_symbol("//")) {
    auto root = make(ExprKind::Root);
    std::size_t pos = peek().pos;
    next();
    auto p = make(ExprKind::Path);
    p->kids.push_back(std::move(root));
    // "//a" is Path[Root, descendant-or-self::node(), a]. Unlike "/", it cannot stand alone, so
    // step() is called without a check and fails if nothing follows.
    p->kids.push_back(descendant_or_self_step(pos));
    ExprPtr rest = relative_path(step());
    if (rest->kind == ExprKind::Path) {
      for (auto& k : rest->kids) p->kids.push_back(std::move(k));
    } else {
      p->kids.push_back(std::move(rest));
    }
    return p;
  }
  return relative_path(step());
}

ExprPtr Parser::relative_path(ExprPtr first) {
  if (!is_symbol("/") && !is_symbol("//")) return first;
  auto p = make(ExprKind::Path);
  // make() has stamped the position of the slash; the path begins where its first step does.
  p->pos = first->pos;
  p->kids.push_back(std::move(first));
  while (is_symbol("/") || is_symbol("//")) {
    bool deep = next().text == "//";
    // The "//" has been consumed, so the inserted step carries the position of the step after it.
    // "a//b" gives three kids: a, the inserted step, b.
    if (deep) p->kids.push_back(descendant_or_self_step(peek().pos));
    p->kids.push_back(step());
  }
  return p;
}

bool Parser::starts_step() const {
  const Token& t = peek();
  switch (t.kind) {
    case Tok::Name:
    case Tok::Wildcard:
    case Tok::Integer:
    case Tok::Decimal:
    case Tok::Double:
    case Tok::String: return true;
    case Tok::Symbol:
      return t.text == "@" || t.text == "." || t.text == ".." || t.text == "*" || t.text == "$" || t.text == "(" ||
             t.text == "[" || t.text == "?";
    case Tok::End: return false;
  }
  return false;
}

// Chooses between an axis step and a primary expression with postfixes. For a name, the token
// after it decides: "a" is a child step, "a(" and "a#" are function syntax, and "map" or "array"
// is a constructor only before "{".
ExprPtr Parser::step() {
  check_stack();
  const Token& t = peek();
  if (is_symbol("..") || is_symbol("@") || t.kind == Tok::Wildcard || is_symbol("*")) return axis_step();
  if (t.kind == Tok::Name) {
    if (is_symbol("::", 1) && t.prefix.empty() && !t.braced) return axis_step();
    // This must come before the call test, because "text()" or "node()" would otherwise look like
    // a function call.
    if (is_kind_test_name()) return axis_step();
    bool call = is_symbol("(", 1) || is_symbol("#", 1) ||
                (is_symbol("{", 1) && (is_name("map") || is_name("array")));
    if (is_name("function") && is_symbol("(", 1)) call = true;
    if (!call) return axis_step();
  }
  return postfix(primary());
}

ExprPtr Parser::axis_step() {
  auto s = make(ExprKind::Step);
  if (accept_symbol("..")) {
    // ".." is parent::node(). It joins the common path below, so it may carry predicates too.
    s->axis = Axis::Parent;
    s->test.kind = NodeTest::Kind::AnyKind;
  } else {
    bool no_default_namespace = false;
    bool explicit_axis = true;
    if (accept_symbol("@")) {
      s->axis = Axis::Attribute;
      no_default_namespace = true;
    } else if (!(peek().kind == Tok::Name && is_symbol("::", 1))) {
      // Neither "@" nor "name::" was written. The axis keeps the default of Expr unless the kind
      // test below implies another.
      explicit_axis = false;
    } else {
      static constexpr std::pair<std::string_view, Axis> kAxes[] = {
          {"child", Axis::Child},
          {"descendant", Axis::Descendant},
          {"attribute", Axis::Attribute},
          {"self", Axis::Self},
          {"descendant-or-self", Axis::DescendantOrSelf},
          {"following-sibling", Axis::FollowingSibling},
          {"following", Axis::Following},
          {"parent", Axis::Parent},
          {"ancestor", Axis::Ancestor},
          {"preceding-sibling", Axis::PrecedingSibling},
          {"preceding", Axis::Preceding},
          {"ancestor-or-self", Axis::AncestorOrSelf},
          {"namespace", Axis::Namespace},
      };
      // The name is copied before the second next() drops the "::", and is still needed for the
      // error message.
      std::string name = next().text;
      next();
      bool found = false;
      for (auto [n, a] : kAxes)
        if (n == name) s->axis = a, found = true;
      if (!found) fail("XPST0003", "unknown axis '" + name + "'");
      // Names on the attribute and namespace axes take no default namespace.
      no_default_namespace = s->axis == Axis::Attribute || s->axis == Axis::Namespace;
    }
    if (is_kind_test_name()) {
      s->test = kind_test();
      // Without an axis, attribute() steps on the attribute axis, namespace-node() on the namespace axis.
      if (!explicit_axis && s->test.kind == NodeTest::Kind::Attribute) s->axis = Axis::Attribute;
      if (!explicit_axis && s->test.kind == NodeTest::Kind::NamespaceNode) s->axis = Axis::Namespace;
    } else if (peek().kind == Tok::Name || peek().kind == Tok::Wildcard || is_symbol("*")) {
      Token t = next();
      s->test = name_test(t, no_default_namespace);
    } else {
      error("expected a node test");
    }
  }
  // All kids of a Step are predicates, in written order. A Filter differs: its kids[0] is the
  // filtered expression.
  while (is_symbol("[")) {
    next();
    s->kids.push_back(expr());
    expect_symbol("]");
  }
  return s;
}

ExprPtr Parser::postfix(ExprPtr base) {
  for (;;) {
    if (is_symbol("[")) {
      next();
      // Further predicates join the filter: each applies to what the ones before kept.
      if (base->kind != ExprKind::Filter) {
        // "$x[1][2]" becomes Filter[$x, 1, 2]: the first predicate creates the node and the second
        // finds it and is appended.
        auto f = make(ExprKind::Filter);
        f->pos = base->pos;
        f->kids.push_back(std::move(base));
        base = std::move(f);
      }
      base->kids.push_back(expr());
      expect_symbol("]");
    } else if (is_symbol("(")) {
      auto call = make(ExprKind::DynamicCall);
      call->pos = base->pos;
      // The callee is kids[0] and the arguments follow. As the call becomes the new base,
      // "$f(1)(2)" calls the result of the first call.
      call->kids.push_back(std::move(base));
      for (auto& arg : argument_list()) call->kids.push_back(std::move(arg));
      base = std::move(call);
    } else if (is_symbol("?")) {
      next();
      base = lookup(std::move(base));
    } else {
      return base;
    }
  }
}

ExprPtr Parser::lookup(ExprPtr base) {
  // A null base means the lookup was written without a left side, as in "?name". The kids are then
  // the key alone; otherwise they are base and key.
  auto e = make(base ? ExprKind::Lookup : ExprKind::UnaryLookup);
  if (base) e->kids.push_back(std::move(base));
  const Token& t = peek();
  if (t.kind == Tok::Name && t.prefix.empty() && !t.braced) {
    // The key node is made before next(), so it points at the key. A bare name is a string key:
    // "$m?name" gives Lookup[$m, "name"].
    e->kids.push_back(make(ExprKind::Literal));
    e->kids.back()->literal = Atomic::string(next().text);
  } else if (t.kind == Tok::Integer) {
    e->kids.push_back(make(ExprKind::Literal));
    auto v = cast(Atomic::string(next().text), Type::Integer);
    e->kids.back()->literal = v;
  } else if (is_symbol("*")) {
    next();
    // op 1 means all entries. No key kid is added in this case, so op must be checked before a key
    // is read from kids.
    e->op = 1;
  } else if (is_symbol("(")) {
    next();
    if (accept_symbol(")")) {
      e->kids.push_back(make(ExprKind::Comma));
    } else {
      e->kids.push_back(expr());
      expect_symbol(")");
    }
  } else {
    error("expected a key after '?'");
  }
  return e;
}

ExprPtr Parser::primary() {
  check_stack();
  const Token& t = peek();
  switch (t.kind) {
    case Tok::Integer: {
      auto e = make(ExprKind::Literal);
      std::string text = next().text;
      // A literal that does not fit the integer type is kept as a decimal if Decimal can hold it;
      // only when both fail is it an error.
      try {
        e->literal = cast(Atomic::string(text), Type::Integer);
      } catch (const XPathError&) {
        auto d = Decimal::parse(text);
        if (!d) fail("FOAR0002", "integer literal too large: " + text);
        e->literal = Atomic::decimal(*d);
      }
      return e;
    }
    case Tok::Decimal: {
      auto e = make(ExprKind::Literal);
      std::string text = next().text;
      auto d = Decimal::parse(text);
      if (!d) fail("FOAR0002", "decimal literal out of range: " + text);
      e->literal = Atomic::decimal(*d);
      return e;
    }
    case Tok::Double: {
      auto e = make(ExprKind::Literal);
      std::string text = next().text;
      auto d = parse_double(text);
      if (!d) error("malformed number " + text);
      e->literal = Atomic::dbl(*d);
      return e;
    }
    case Tok::String: {
      auto e = make(ExprKind::Literal);
      e->literal = Atomic::string(next().text);
      return e;
    }
    case Tok::Name:
      // The order matters: "function(" has to be recognised before the general call test, since
      // function_call() rejects "function" as a reserved name.
      if (is_symbol("#", 1)) return named_ref();
      if (is_name("function") && is_symbol("(", 1)) return inline_function();
      if (is_name("map") && is_symbol("{", 1)) return map_ctor();
      if (is_name("array") && is_symbol("{", 1)) return array_ctor();
      if (is_symbol("(", 1)) return function_call();
      break;
    case Tok::Symbol:
      if (t.text == "$") return variable_ref();
      if (t.text == "(") {
        next();
        // "()" is the empty sequence, written as a Comma node without kids.
        if (accept_symbol(")")) return make(ExprKind::Comma);
        ExprPtr inner = expr();
        expect_symbol(")");
        if (inner->kind == ExprKind::Step || inner->kind == ExprKind::Path) {
          // A parenthesised step keeps its own predicates separate from later ones.
          auto f = make(ExprKind::Comma);
          f->kids.push_back(std::move(inner));
          return f;
        }
        return inner;
      }
      if (t.text == ".") {
        next();
        return make(ExprKind::ContextItem);
      }
      if (t.text == "[") return array_ctor();
      if (t.text == "?") {
        next();
        return lookup(nullptr);
      }
      break;
    default: break;
  }
  error("unexpected token");
}

std::vector<ExprPtr> Parser::argument_list() {
  expect_symbol("(");
  std::vector<ExprPtr> args;
  if (accept_symbol(")")) return args;
  do {
    // "?" is a placeholder only if the argument ends right after it. In "f(?, ?k)" the first
    // argument is a Placeholder and the second is a unary lookup, parsed by single().
    if (is_symbol("?") && (is_symbol(",", 1) || is_symbol(")", 1))) {
      args.push_back(make(ExprKind::Placeholder));
      next();
    } else {
      // Arguments are parsed with single(), as a comma separates them. "f((1, 2))" passes one
      // argument.
      args.push_back(single());
    }
  } while (accept_symbol(","));
  expect_symbol(")");
  return args;
}

namespace {

// Unprefixed names that the grammar keeps for types and expressions.
bool is_reserved_function_name(const Token& name) {
  static constexpr std::string_view kReserved[] = {
      "attribute", "comment", "document-node", "element", "empty-sequence", "function", "if", "item", "map",
      "namespace-node", "node", "processing-instruction", "schema-attribute", "schema-element", "switch",
      "text", "typeswitch", "array"};
  // Only the bare spelling is reserved; "my:item(1)" is still a call.
  if (!name.prefix.empty() || name.braced) return false;
  for (auto r : kReserved)
    if (name.text == r) return true;
  return false;
}

}  // namespace

ExprPtr Parser::function_call() {
  std::size_t pos = peek().pos;
  Token name = next();
  // This check must use the name as written, before function_name() gives it a namespace. It also
  // catches an if in operand position: "1 + if (a) then b else c" reaches this point and is
  // rejected.
  if (is_reserved_function_name(name)) error("'" + name.text + "' is not a function name");
  auto args = argument_list();
  return resolve_static_call(function_name(name), std::move(args), pos);
}

ExprPtr Parser::named_ref() {
  std::size_t pos = peek().pos;
  Token name = next();
  if (is_reserved_function_name(name)) error("'" + name.text + "' is not a function name");
  next();  // '#'
  if (peek().kind != Tok::Integer) error("expected an arity after '#'");
  // The arity is handed on as digits, so no conversion or overflow is handled here.
  std::string digits = next().text;
  return resolve_named_ref(function_name(name), digits, pos);
}

ExprPtr Parser::variable_ref() {
  auto e = make(ExprKind::VarRef);
  expect_symbol("$");
  Token name = next();
  if (name.kind != Tok::Name) error("expected a variable name");
  // The name is resolved to a namespace and local part first, so two prefixes bound to one
  // namespace find the same variable. The node is given the slot.
  e->slot = scopes_.lookup(resolve_name(name, false), name.pos);
  return e;
}

ExprPtr Parser::inline_function() {
  auto e = make(ExprKind::InlineFunction);
  next();
  expect_symbol("(");
  // Opens a frame for the function before its parameters are bound, so that they get slots in it
  // and not in the enclosing frame.
  scopes_.push_function();
  std::vector<QNameValue> seen;
  if (!accept_symbol(")")) {
    do {
      expect_symbol("$");
      Token name = next();
      if (name.kind != Tok::Name) error("expected a parameter name");
      QNameValue q = resolve_name(name, false);
      for (const auto& s : seen)
        if (s == q) fail("XQST0039", "duplicate parameter $" + q.lexical());
      seen.push_back(q);
      // A parameter without "as" accepts item()*.
      SequenceType type;
      type.item.kind = ItemType::Kind::AnyItem;
      type.occ = SequenceType::Occ::Star;
      if (accept_name("as")) type = sequence_type();
      // param_slots and param_types grow together: index i of both describes parameter i.
      e->param_slots.push_back(scopes_.bind(q));
      e->param_types.push_back(std::move(type));
    } while (accept_symbol(","));
    expect_symbol(")");
  }
  if (accept_name("as")) {
    e->type = sequence_type();
    e->has_result_type = true;
  }
  expect_symbol("{");
  if (accept_symbol("}")) {
    // An empty body becomes an empty sequence, so kids[0] is present in either case.
    e->kids.push_back(make(ExprKind::Comma));
  } else {
    e->kids.push_back(expr());
    expect_symbol("}");
  }
  // The frame may be closed only after the body is parsed, because variable references in the body
  // are what determine the captures and its slots.
  auto frame = scopes_.pop_function();
  e->captures = std::move(frame.captures);
  e->frame_size = frame.frame_size;
  return e;
}

ExprPtr Parser::map_ctor() {
  auto e = make(ExprKind::MapCtor);
  next();
  expect_symbol("{");
  if (accept_symbol("}")) return e;
  // Keys and values alternate in kids: "map{1: 2, 3: 4}" gives [1, 2, 3, 4], so the count is even
  // and entry i starts at 2 * i.
  do {
    e->kids.push_back(single());
    expect_symbol(":");
    e->kids.push_back(single());
  } while (accept_symbol(","));
  expect_symbol("}");
  return e;
}

ExprPtr Parser::array_ctor() {
  // In the square form each member is a kid, so "[(1, 2), 3]" has two. In the curly form the whole
  // content is at most one kid: "array{1, 2}" holds a single Comma node.
  if (accept_symbol("[")) {
    auto e = make(ExprKind::SquareArray);
    if (accept_symbol("]")) return e;
    do e->kids.push_back(single());
    while (accept_symbol(","));
    expect_symbol("]");
    return e;
  }
  auto e = make(ExprKind::CurlyArray);
  next();
  expect_symbol("{");
  if (!accept_symbol("}")) {
    e->kids.push_back(expr());
    expect_symbol("}");
  }
  return e;
}

}  // namespace korvane_xml::xpath
