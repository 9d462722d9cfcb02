// KnowledgeModel: the spec tooling over one specification directory.
#pragma once

#include <pybind11/pybind11.h>

namespace korvane_py::knowledge_model {

// Adds KnowledgeModel to the top module.
void register_class(pybind11::module_ module);

}  // namespace korvane_py::knowledge_model
