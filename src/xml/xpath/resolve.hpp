// Name resolution for the parser: variable scopes and their frame slots, and
// static calls and named function references bound to built-in or
// constructor functions. Failures throw XPathError (XPST0008, XPST0017).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "xml/xpath/ast.hpp"

namespace korvane_xml::xpath {

// Variables in scope, one frame per inline function body (the outermost is
// the expression's own frame). A name used inside a function body but bound
// outside it is captured into a slot of the function's frame.
class Scopes {
 public:
  struct FunctionFrame {
    std::vector<Capture> captures;
    int frame_size = 0;
  };

  Scopes();
  // A new slot in the innermost frame, visible until `pop`.
  int bind(const QNameValue& name);
  // Ends the scope of the last `count` bindings of the innermost frame.
  void pop(std::size_t count);
  // The slot of the nearest binding; `pos` only locates the XPST0008 failure.
  int lookup(const QNameValue& name, std::size_t pos);
  void push_function();
  FunctionFrame pop_function();
  // Slots of the outermost frame.
  int frame_size() const;

 private:
  struct Binding {
    QNameValue name;
    int slot;
  };
  struct Frame {
    std::vector<Binding> bindings;
    std::vector<Capture> captures;
    int next_slot = 0;
  };
  int lookup_in(std::size_t frame, const QNameValue& name);

  std::vector<Frame> frames_;
};

// A call `name(args)` at `pos`: a constructor function (a cast), a named
// reference when a constructor's only argument is a placeholder, or a
// built-in call.
ExprPtr resolve_static_call(const QNameValue& name, std::vector<ExprPtr> args, std::size_t pos);

// `name#digits` at `pos`: a constructor function or a built-in.
ExprPtr resolve_named_ref(const QNameValue& name, std::string_view digits, std::size_t pos);

}  // namespace korvane_xml::xpath
