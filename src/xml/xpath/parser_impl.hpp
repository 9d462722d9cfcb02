// The recursive-descent parser shared by parser.cpp and parser_types.cpp.
#pragma once

#include <string>
#include <vector>

#include "xml/xpath/lexer.hpp"
#include "xml/xpath/parser.hpp"
#include "xml/xpath/resolve.hpp"

namespace korvane_xml::xpath {

// Single-use: one instance parses one text through run() or run_sequence_type(), and nothing
// rewinds the cursor or clears the scopes afterwards. The static context is held by reference and
// must outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, const StaticContext& sc);
  Parsed run();
  SequenceType run_sequence_type();

 private:
  // tokens
  const Token& peek(std::size_t k = 0) const;
  // Takes the current token; the accept and expect helpers also advance through it.
  Token next();
  bool is_symbol(std::string_view s, std::size_t k = 0) const;
  bool is_name(std::string_view s, std::size_t k = 0) const;  // unprefixed name
  bool accept_symbol(std::string_view s);
  bool accept_name(std::string_view s);
  void expect_symbol(std::string_view s);
  void expect_name(std::string_view s);
  [[noreturn]] void error(const std::string& what) const;
  // Const because it only reads the position at the cursor.
  ExprPtr make(ExprKind kind) const;

  // expressions
  ExprPtr expr();
  ExprPtr single();
  ExprPtr for_let(bool is_for);
  ExprPtr quantified(bool some);
  ExprPtr if_expr();
  ExprPtr or_expr();
  ExprPtr and_expr();
  ExprPtr comparison();
  ExprPtr concat();
  ExprPtr range();
  ExprPtr additive();
  ExprPtr multiplicative();
  ExprPtr union_expr();
  ExprPtr intersect();
  ExprPtr instance_of();
  ExprPtr treat();
  ExprPtr castable();
  ExprPtr cast_expr();
  ExprPtr arrow();
  ExprPtr unary();
  ExprPtr simple_map();
  ExprPtr path();
  ExprPtr relative_path(ExprPtr first);
  ExprPtr step();
  bool starts_step() const;
  ExprPtr axis_step();
  ExprPtr postfix(ExprPtr base);
  ExprPtr primary();
  ExprPtr function_call();
  std::vector<ExprPtr> argument_list();
  ExprPtr named_ref();
  ExprPtr inline_function();
  ExprPtr map_ctor();
  ExprPtr array_ctor();
  ExprPtr lookup(ExprPtr base);
  ExprPtr variable_ref();

  // names and types (parser_types.cpp)
  QNameValue resolve_name(const Token& t, bool element_default) const;
  QNameValue function_name(const Token& t) const;
  // attribute is true where an unprefixed name takes no default namespace.
  NodeTest name_test(const Token& t, bool attribute) const;
  bool is_kind_test_name(std::size_t k = 0) const;
  NodeTest kind_test();
  SequenceType sequence_type();
  ItemType item_type();
  // for_cast affects only which error code is raised.
  Type atomic_type_name(const Token& t, bool for_cast) const;
  Type single_type(bool& optional);

  std::string_view text_;
  // Filled by the constructor and not changed later, so references returned by peek() stay valid
  // while the cursor moves.
  std::vector<Token> toks_;
  // Index of the current token; stays below toks_.size().
  std::size_t i_ = 0;
  const StaticContext& sc_;
  // Variables visible at the cursor, with the slots they were given.
  Scopes scopes_;
};

}  // namespace korvane_xml::xpath
