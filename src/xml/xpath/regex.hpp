// XML Schema regular expressions, as the regex functions use them, on PCRE2.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_xml::xpath {

class Regex {
 public:
  struct Match {
    std::size_t start = 0;
    std::size_t end = 0;
    // Byte ranges of groups 1..n; npos start for a group that did not take part.
    std::vector<std::pair<std::size_t, std::size_t>> groups;
  };

  // Translates and compiles `pattern` with the flags "smixq"; throws FORX0001
  // for bad flags and FORX0002 for a bad pattern. A search that exceeds the
  // backtracking limits throws XPDY0130.
  Regex(std::string_view pattern, std::string_view flags);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The first match at or after byte `from` (a character boundary); false
  // when none. The subject's UTF-8 is checked unless `checked` says an
  // earlier search of the same subject did.
  bool search(std::string_view subject, std::size_t from, Match& m, bool checked = false) const;
  bool matches_empty() const;
  std::size_t group_count() const { return groups_; }
  // The capturing group that encloses group g (index g - 1); 0 for none.
  const std::vector<std::size_t>& group_parents() const { return parents_; }

 private:
  struct Code;
  std::unique_ptr<Code> code_;
  std::size_t groups_ = 0;
  std::vector<std::size_t> parents_;
  // A repetition count was clamped to the backend's limit.
  bool clamped_ = false;
};

}  // namespace korvane_xml::xpath
