/*
 * Fills the module step by step, then installs the exit hook and the fork handler. A step that
 * throws leaves the later ones undone, and exec_module reports the failure to Python.
 */
#include "python/module.hpp"

#include <pybind11/options.h>

#include "python/bind.hpp"
#include "python/cli.hpp"
#include "python/errors.hpp"
#include "python/fork.hpp"
#include "python/gil.hpp"
#include "python/knowledge_model.hpp"
#include "python/query.hpp"
#include "python/repo/module.hpp"
#include "python/spec_types.hpp"
#include "python/xml/content_hash.hpp"

namespace korvane_py {

namespace py = pybind11;

void _korvane(py::module_ module) {
  // The setting lasts as long as this object, which restores the previous one on destruction, so
  // it must outlive the registrations below.
  py::options options;
  options.disable_function_signatures();

  errors::register_classes(module);
  bind::add(module, "QueryResult", query::query_result_class(module));
  spec::types::register_classes(module);
  knowledge_model::register_class(module);
  xml::register_module(module);
  repo::register_module(module);
  bind::add_function(module, "cli_main", &cli::cli_main,
                     bind::signature("cli_main()", "Run the korvane CLI, parsing arguments from sys.argv."));
  gil::register_exit_hook();
  fork::register_handler();
}

}  // namespace korvane_py
