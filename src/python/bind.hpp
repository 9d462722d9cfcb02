// How the module looks from Python, kept in one place: classes with bare
// names that cannot be subclassed, read-only attributes, text signatures that
// `inspect` reads, `__all__` in registration order, and arguments converted by
// hand so that a wrong type names its parameter.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane_py::bind {

namespace py = pybind11;

// "'{type name}' object is not an instance of '{expected}'".
std::string cast_text(py::handle value, std::string_view expected);

// Raises TypeError "argument '{name}': {message}".
[[noreturn]] void argument_error(std::string_view name, std::string_view message);

// A docstring whose first line is a text signature: "{signature}\n--\n\n{doc}".
std::string signature(std::string_view signature, std::string_view doc = {});

// Appends `name` to the module's `__all__` (made on first use), then sets the attribute.
void add(py::module_ module, const char* name, py::handle value);

// A new, plain module whose `__name__` is `name`.
py::module_ new_module(const char* name);

// Sets `sys.modules[key]`.
void enter_in_sys_modules(const char* key, py::handle module);

// A function bound to `scope` (its `__module__` is the scope's name), added to
// it; `extra` as for pybind11 (py::arg).
template <typename Fn, typename... Extra>
void add_function(py::module_ scope, const char* name, Fn&& fn, const std::string& doc, const Extra&... extra) {
  py::cpp_function function(std::forward<Fn>(fn), py::name(name), py::scope(scope), doc.c_str(), extra...);
  add(scope, name, function);
}

// Makes a class made by pybind11 look as if it had no module: its type name
// is the bare `name`, and `__module__` is "builtins" as for any such type.
void make_bare(py::handle type, const char* name);

// Replaces each property whose docstring is empty (pybind11 gives every
// property one) by the same property without a docstring.
void drop_empty_property_docs(py::handle type);

// The class of T: made by `define(scope)` the first time (a pybind11 class_
// that is then made bare), the same type object ever after.
template <typename T, typename Define>
py::object class_of(py::handle scope, const char* name, Define&& define) {
  if (py::detail::get_type_info(typeid(T))) return py::type::of<T>();
  auto cls = define(scope);
  make_bare(cls, name);
  drop_empty_property_docs(cls);
  // A docstring that held only a text signature is no docstring.
  if (py::str(cls.attr("__doc__")).equal(py::str(""))) cls.attr("__doc__") = py::none();
  return cls;
}

// Every class: final, with the docstring given.
template <typename T>
py::class_<T> final_class(py::handle scope, const char* name, const std::string& doc = {}) {
  return py::class_<T>(scope, name, doc.empty() ? nullptr : doc.c_str(), py::is_final());
}

// Argument conversions. Each raises TypeError naming the parameter.

// A `str` (or subclass).
std::string text(py::handle value, std::string_view name);
// None, or a `str`.
std::optional<std::string> optional_text(py::handle value, std::string_view name);
// `bytes` (or subclass) only.
std::string bytes(py::handle value, std::string_view name);
// None, or an int of 0 or more (OverflowError for a negative one).
std::optional<std::uint64_t> optional_count(py::handle value, std::string_view name);

// The instance of a module class, exactly that class (none can be subclassed).
template <typename T>
const T& instance(py::handle value, std::string_view name, std::string_view class_name) {
  if (!py::isinstance<T>(value)) argument_error(name, cast_text(value, class_name));
  return value.cast<const T&>();
}

// The items of a sequence that is not a `str`, each converted by `item`.
template <typename Item>
auto sequence(py::handle value, std::string_view name, Item&& item) {
  using Out = decltype(item(py::handle{}));
  if (PyUnicode_Check(value.ptr())) argument_error(name, "a 'str' cannot be taken as a sequence");
  if (!PySequence_Check(value.ptr())) argument_error(name, cast_text(value, "Sequence"));
  auto seq = py::reinterpret_borrow<py::sequence>(value);
  std::vector<Out> out;
  out.reserve(seq.size());
  for (auto element : seq) out.push_back(item(element));
  return out;
}

// A list of new Python objects, one per element.
template <typename Range, typename Convert>
py::list list_of(const Range& range, Convert&& convert) {
  py::list out;
  for (const auto& element : range) out.append(convert(element));
  return out;
}

}  // namespace korvane_py::bind
