// A temporary directory that tests fill with spec files; removed on scope exit.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "xml/c14n.hpp"

namespace korvane_test {

class SpecTree {
 public:
  SpecTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-spec-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = std::filesystem::canonical(pattern);
  }
  SpecTree(const SpecTree&) = delete;
  SpecTree& operator=(const SpecTree&) = delete;
  ~SpecTree() {
    std::error_code ec;
    // Restore permissions a test may have taken away, so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(std::string_view rel) const { return root_ / rel; }

  // Writes `content` to `rel`, creating parent directories.
  std::filesystem::path write(std::string_view rel, std::string_view content) const {
    const auto file = root_ / rel;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

  std::string read(std::string_view rel) const { return read_file(root_ / rel); }

  // Copies tests/fixtures/{name} into the tree's root.
  void copy_fixture(std::string_view name) const {
    std::filesystem::copy(std::filesystem::path(KORVANE_SOURCE_DIR) / "tests/fixtures" / name, root_,
                          std::filesystem::copy_options::recursive);
  }

  static std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path root_;
};

// A spec file: the shared document element around `body`, with the usual prefixes.
inline std::string spec_file(std::string_view body, std::string_view root_attributes = "") {
  std::string out =
      R"(<spec:korvane xmlns:spec="urn:korvane:spec" xmlns:idx="urn:korvane:index" xmlns:rel="urn:korvane:relation" )"
      R"(xmlns:art="urn:korvane:artifact" xmlns:pr="urn:korvane:prose" xmlns:rev="urn:korvane:revision")";
  if (!root_attributes.empty()) out += " " + std::string(root_attributes);
  out += ">";
  out += body;
  out += "</spec:korvane>\n";
  return out;
}

// An index file registering `hrefs`.
inline std::string index_file(std::initializer_list<std::string_view> hrefs, std::string_view extra = "") {
  std::string body = "\n";
  for (auto href : hrefs) body += "  <idx:file href=\"" + std::string(href) + "\"/>\n";
  body += extra;
  return spec_file(body);
}

// The declarations the combined document's root makes, in order, as written.
inline const std::string kCombinedDeclarations =
    R"(xmlns:spec="urn:korvane:spec" xmlns:idx="urn:korvane:index" xmlns:rev="urn:korvane:revision" )"
    R"(xmlns:pr="urn:korvane:prose" xmlns:trm="urn:korvane:terminology" xmlns:org="urn:korvane:organization" )"
    R"(xmlns:rel="urn:korvane:relation" xmlns:dec="urn:korvane:decision" xmlns:src="urn:korvane:source" )"
    R"(xmlns:pln="urn:korvane:plan" xmlns:art="urn:korvane:artifact" xmlns:llm="urn:korvane:llm" )"
    R"(xmlns:py="urn:korvane:python" xmlns:cmb="urn:korvane:combined" )"
    R"(xmlns:xmi="http://www.omg.org/spec/XMI/20131001" xmlns:uml="http://www.omg.org/spec/UML/20131001" )"
    R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")";

// The node hash of an element of the combined document written as
// `{open} {declarations}{rest}`, for example `<pr:p id="n"` and `>text</pr:p>`.
inline std::string combined_node_hash(std::string_view open, std::string_view rest) {
  const std::string text = std::string(open) + " " + kCombinedDeclarations + std::string(rest);
  return korvane_xml::c14n::canonicalize_and_hash(text, korvane_xml::c14n::C14nMode::Inclusive).value().to_prefixed();
}

// Whether the process may bypass permission bits (root): then unreadable
// files can't be made.
inline bool permissions_bypassed() { return ::geteuid() == 0; }

}  // namespace korvane_test
