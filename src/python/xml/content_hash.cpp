/*
 * Implements the Python ContentHash class and the conversions between it and the C++ hash. The
 * factories check their Python argument, build a C++ hash and wrap it through to_python; the
 * from_python functions go the other way. Equality and hashing both rest on the digest alone, so
 * equal instances give equal hashes and work as dictionary keys. The SipHash code serves
 * python_hash, which lays out a fixed 40-byte input for it.
 */
#include "python/xml/content_hash.hpp"

#include <array>
#include <cstring>

#include "python/bind.hpp"

namespace korvane_py::xml {

namespace {

constexpr std::string_view kClass = "ContentHash";

// Needs b between 1 and 63, since a shift by 64 is undefined; the callers pass 13 to 32.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  // Later steps read lanes that earlier ones have changed, so their order is part of the result.
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  // One round for each word: the 1 in SipHash-1-3.
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Starts at the highest byte, so the result does not depend on the host's byte order: the bytes
// 32, 0, 0, 0, 0, 0, 0, 0 give 32.
std::uint64_t read_le(const std::uint8_t* p) {
  std::uint64_t out = 0;
  for (int i = 7; i >= 0; --i) out = (out << 8) | p[i];
  return out;
}

// SipHash-1-3 with a zero key over exactly 40 bytes (five whole blocks).
std::uint64_t siphash13(const std::array<std::uint8_t, 40>& input) {
  SipState s;
  for (std::size_t at = 0; at < input.size(); at += 8) s.compress(read_le(input.data() + at));
  // SipHash ends with a block holding the length in its top byte, here 40 << 56. The lower bytes
  // stay zero because 40 is a multiple of 8 and leaves no tail.
  s.compress(std::uint64_t{input.size()} << 56);
  s.v2 ^= 0xff;
  // The three closing rounds are the 3 in SipHash-1-3.
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

py::object from_hex(py::object s) {
  auto parsed = ContentHash::from_str(bind::text(s, "s"));
  if (!parsed) throw py::value_error(parsed.error().display());
  return to_python(*parsed);
}

py::object from_bytes(py::object value) {
  const std::string raw = bind::bytes(value, "bytes");
  // Must come before the copy below, which reads a full digest from raw whatever its length; 31 or
  // 33 bytes raise ValueError.
  if (raw.size() != 32) throw py::value_error("expected exactly 32 bytes");
  ContentHash::Bytes digest;
  std::memcpy(digest.data(), raw.data(), digest.size());
  return to_python(ContentHash(digest));
}

py::object from_canonical(py::object data) { return to_python(ContentHash::from_canonical(bind::bytes(data, "data"))); }

py::object equals(const PyContentHash& self, py::handle other) {
  // Lets Python ask the other operand and then fall back to identity, so comparing with a string
  // gives False instead of an error.
  if (!py::isinstance<PyContentHash>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
  return py::bool_(self.value == other.cast<const PyContentHash&>().value);
}

// The negation of a full `==`, with its fallbacks.
py::object not_equals(py::handle self, py::handle other) {
  PyObject* eq = PyObject_RichCompare(self.ptr(), other.ptr(), Py_EQ);
  if (!eq) throw py::error_already_set();
  // A rich comparison may return an object other than a bool, and its truth test can fail with -1.
  // The reference is dropped before that check so that both paths release it.
  const int truth = PyObject_IsTrue(eq);
  Py_DECREF(eq);
  if (truth < 0) throw py::error_already_set();
  return py::bool_(truth == 0);
}

// When the other side declines as well, Python raises TypeError: hashes have no order.
py::object not_implemented(py::handle, py::handle) { return py::reinterpret_borrow<py::object>(Py_NotImplemented); }

}  // namespace

std::int64_t python_hash(const ContentHash& hash) {
  std::array<std::uint8_t, 40> input{};
  // The length as eight little-endian bytes: the other seven are already zero, and the digest
  // fills bytes 8 to 39.
  input[0] = 32;
  std::memcpy(input.data() + 8, hash.bytes().data(), 32);
  const auto value = static_cast<std::int64_t>(siphash13(input));
  // CPython reserves -1 as the error result of a hash function.
  return value == -1 ? -2 : value;
}

py::object content_hash_class(py::handle scope) {
  return bind::class_of<PyContentHash>(scope, "ContentHash", [](py::handle s) {
    auto cls = bind::final_class<PyContentHash>(s, "ContentHash");
    cls.def_static("from_hex", &from_hex, py::arg("s"), bind::signature("from_hex(s)").c_str())
        .def_static("from_bytes", &from_bytes, py::arg("bytes"), bind::signature("from_bytes(bytes)").c_str())
        .def_static("from_canonical", &from_canonical, py::arg("data"),
                    bind::signature("from_canonical(data)").c_str())
        .def_property_readonly("hex", [](const PyContentHash& h) { return h.value.to_hex(); })
        .def_property_readonly("prefixed", [](const PyContentHash& h) { return h.value.to_prefixed(); })
        .def("__str__", [](const PyContentHash& h) { return h.value.to_prefixed(); })
        .def("__repr__", [](const PyContentHash& h) { return "ContentHash('" + h.value.to_prefixed() + "')"; })
        .def("__eq__", &equals)
        .def("__ne__", &not_equals)
        .def("__lt__", &not_implemented)
        .def("__le__", &not_implemented)
        .def("__gt__", &not_implemented)
        .def("__ge__", &not_implemented)
        .def("__hash__", [](const PyContentHash& h) { return python_hash(h.value); });
    return cls;
  });
}

void register_module(py::module_ top) {
  py::module_ module = bind::new_module("xml");
  bind::add(module, "ContentHash", content_hash_class(module));
  bind::add(top, "xml", module);
  // Without this entry the submodule would be reachable as an attribute but not importable by its
  // dotted name.
  bind::enter_in_sys_modules("korvane._korvane.xml", module);
}

py::object to_python(const ContentHash& hash) { return py::cast(PyContentHash{hash}); }

ContentHash from_python(py::handle value, std::string_view argument) {
  return bind::instance<PyContentHash>(value, argument, kClass).value;
}

std::optional<ContentHash> optional_from_python(py::handle value, std::string_view argument) {
  if (value.is_none()) return std::nullopt;
  return from_python(value, argument);
}

}  // namespace korvane_py::xml
