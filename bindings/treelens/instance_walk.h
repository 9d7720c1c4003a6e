// A walk that the interpreter's NodeVisitor drives through the instance's own visitors, for a
// subclass that replaced or added one: each native visitor then does its own node's work and
// leaves the descent to the instance's generic_visit.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/overrides.h"
#include "host/syntax_tree.h"
#include "last_parse.h"

// Hidden like pybind11's own types, which the classes here hold.
#pragma GCC visibility push(hidden)

namespace kestrun::bind::treelens {

namespace py = pybind11;

// Whether an instance answers `visit`, `generic_visit`, every `visit_*` name and `extra`
// (methods the visitors call through the instance) as the class and ast.NodeVisitor defined
// them, and adds no visitor: neither its class, nor NodeVisitor, nor an attribute of its own.
class OwnVisitors {
 public:
  // Made once `cls` defines all its methods.
  OwnVisitors(py::handle cls, const std::vector<std::string>& extra);
  bool own(py::handle self) const;
  // Whether `type` answers every method of the class, visitors or not, as the class defines it.
  bool untouched(PyTypeObject* type) const;

 private:
  bool dispatched(PyObject* name) const;
  // The method the class answered `name` with, or null when it answers none.
  const PyObject* recorded(PyObject* name) const;
  // The class's part of own().
  bool own_class(PyTypeObject* type) const;
  // Whether every visitor name `type` answers is one the class answered; remembered per type
  // until the type or a base of it changes.
  bool adds_no_visitor(PyTypeObject* type) const;

  std::vector<std::string> extra_;
  std::vector<std::pair<PyObject*, PyObject*>> methods_;  // name -> the class's method
  NativeMethods class_methods_;                           // every method the class defines
  // type -> its version tag and adds_no_visitor() then; tags are never given twice.
  mutable std::unordered_map<PyTypeObject*, std::pair<unsigned int, bool>> answers_;
};

// The instance's source parsed by the interpreter and converted once; while walk() runs, the
// native visitors of that instance find their nodes in the converted tree.
class InstanceWalk {
 public:
  // Parses as the scanner does; the parser's errors propagate.
  InstanceWalk(py::handle self, const std::string& file_path, const std::string& source);
  ~InstanceWalk();
  InstanceWalk(const InstanceWalk&) = delete;
  InstanceWalk& operator=(const InstanceWalk&) = delete;

  // self.visit(tree)
  void walk();
  ParsedSourcePtr parsed() const { return parsed_; }

  // The converted node of `node` when a walk of `self` is under way and holds it, else the
  // node converted now into `own`.
  static syntax::Node converted(py::handle self, py::handle node, syntax::Tree& own);

 private:
  py::handle self_;
  py::object tree_;
  NodeIndex index_;
  std::shared_ptr<scanner::ast_scanner::ParsedSource> parsed_;
};

// A subclass of `cls` may replace its visitors and the methods named in `reached` (which the
// walk reaches through the instance); it is refused, when it is defined, for any other method
// `cls` defines, which the rules call directly.
const RefusedOverrides& refuse_helper_overrides(py::handle cls,
                                                const std::vector<std::string>& reached);

}  // namespace kestrun::bind::treelens

#pragma GCC visibility pop
