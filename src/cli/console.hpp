// The streams a command reads and writes: the process's own, or strings in tests.
#pragma once

#include <istream>
#include <ostream>

namespace korvane::cli {

struct Console {
  std::istream& in;
  std::ostream& out;  // results and most progress lines
  std::ostream& err;  // warnings, notes and the final error report
};

}  // namespace korvane::cli
