// The interpreter's syntax trees on the core's side: its parser behind the core's parser
// interface, and the conversion of an `ast` node (a whole tree or a subtree a caller passes
// to a method) into the core's node model.
#pragma once

#include <pybind11/pybind11.h>

#include <unordered_map>

#include "syntax/node.h"

namespace kestrun::bind {

namespace py = pybind11;

// Where each interpreter node landed in a converted tree (Tree::at).
using NodeIndex = std::unordered_map<PyObject*, int32_t>;

// The subtree under `node`, which becomes the root of the returned tree; `index`, when given,
// receives the place of every node that has fields.
syntax::Tree from_python_node(py::handle node, NodeIndex* index = nullptr);

// What Python code passed to a method where a node belongs: a node converts as above; None or a
// value that is no node becomes the root as it is, whose attribute reads raise as the
// interpreter's would.
syntax::Tree from_python_value(py::handle value);

// Installs `ast.parse` as the core's parser and the translation of its errors back into
// the original Python exceptions.
void install_python_parser();

}  // namespace kestrun::bind
