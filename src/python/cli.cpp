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
  const korvane::cli::Ending ending = korvane::cli::run_command_line(arguments, console);
  std::cout.flush();
  std::cerr.flush();
  if (ending.status != 0 || ending.by_parser) {
    std::fflush(nullptr);
    // A failure, a usage error or printed help ends the process as the
    // executable would; no Python exception, no return to the caller.
    std::_Exit(ending.status);
  }
}

}  // namespace korvane_py::cli
