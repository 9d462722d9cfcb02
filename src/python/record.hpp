// A read-only record class: one property per field, each read converting the
// field afresh (a new list, a new copy of a nested record, a new ContentHash).
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <string>
#include <vector>

#include "python/bind.hpp"
#include "python/xml/content_hash.hpp"

namespace korvane_py {

template <typename T>
class Record {
 public:
  Record(pybind11::module_ module, const char* name, std::string doc = {})
      : module_(module), name_(name), doc_(std::move(doc)) {}

  template <typename M>
  Record& field(const char* name, M T::*member, const char* doc = nullptr) {
    return with([name, member, doc](pybind11::class_<T>& cls) {
      cls.def_property_readonly(name, [member](const T& self) { return M(self.*member); }, doc);
    });
  }

  // Any further definition: a constructor, a method, the repr.
  Record& with(std::function<void(pybind11::class_<T>&)> define) {
    defines_.push_back(std::move(define));
    return *this;
  }

  template <typename Fn>
  Record& repr(Fn fn) {
    return with([fn](pybind11::class_<T>& cls) { cls.def("__repr__", fn); });
  }

  // Makes the class (once per process) and adds it to the module.
  void add() {
    bind::add(module_, name_, bind::class_of<T>(module_, name_, [this](pybind11::handle scope) {
                auto cls = bind::final_class<T>(scope, name_, doc_);
                for (auto& define : defines_) define(cls);
                return cls;
              }));
  }

 private:
  pybind11::module_ module_;
  const char* name_;
  std::string doc_;
  std::vector<std::function<void(pybind11::class_<T>&)>> defines_;
};

}  // namespace korvane_py
