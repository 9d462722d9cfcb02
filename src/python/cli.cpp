#include "python/cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/entry.hpp"
#include "python/bind.hpp"

namespace korvane_py::cli {

namespace py = pybind11;

namespace {

std::vector<std::string> argv_texts() {
  py::object argv = py::module_::import("sys").attr("argv");
  return bind::sequence(argv, "argv", [](py::handle item) { return bind::text(item, "argv"); });
}

void flush_python_streams() {
  py::module_ sys = py::module_::import("sys");
  for (const char* name : {"stdout", "stderr"}) {
    py::object stream = sys.attr(name);
    if (!stream.is_none()) stream.attr("flush")();
  }
}

}  // namespace

void cli_main() {
  const std::vector<std::string> arguments = argv_texts();
  flush_python_streams();
  korvane::cli::Console console{std::cin, std::cout, std::cerr};
  const int status = korvane::cli::cli_main_from(arguments, console);
  std::cout.flush();
  std::cerr.flush();
  if (status != 0) {
    std::fflush(nullptr);
    // The command's outcome ends the process as the executable's would; no
    // Python exception, no return to the caller.
    std::_Exit(status);
  }
}

}  // namespace korvane_py::cli
