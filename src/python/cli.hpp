// cli_main: the command line run inside the Python process over sys.argv.
#pragma once

#include <pybind11/pybind11.h>

namespace korvane_py::cli {

// Flushes Python's sys.stdout and sys.stderr, runs the command line over
// sys.argv with the interpreter lock held, and returns None on success; any
// other exit status ends the process with it.
void cli_main();

}  // namespace korvane_py::cli
