// The native `korvane` executable: the same entry that the Python `cli_main` calls.
#include <iostream>
#include <string>
#include <vector>

#include "cli/entry.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  korvane::cli::Console console{std::cin, std::cout, std::cerr};
  return korvane::cli::cli_main_from(arguments, console);
}
