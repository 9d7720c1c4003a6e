// One call of a scanner method: the instance's attributes become the core's state, the core
// runs, and what it changed goes back into the very objects the instance holds.
#pragma once

#include <pybind11/pybind11.h>

#include "module_catalogue.h"
#include "scanner/core/ast_scanner/scanner.h"

// Hidden like pybind11's own types, which the classes here hold.
#pragma GCC visibility push(hidden)

namespace kestrun::bind::treelens {

namespace py = pybind11;

// The fields of a scanner instance as its attributes hold them when a method starts: the very
// objects, so that what a call changes lands in them.
struct ScannerFields {
  explicit ScannerFields(py::handle self);

  py::object file_path;
  py::object source;
  py::object detections;
  py::object scope_stack;
  py::object imports;
  py::object current_class;
};

class ScannerSession {
 public:
  explicit ScannerSession(py::object self);

  scanner::ast_scanner::AstScanner& core() { return scanner_; }
  scanner::ast_scanner::ScannerState& state() { return state_; }
  scanner::ast_scanner::Catalogue& catalogue() { return catalogue_; }
  // Writes the new records, the scope stack, the imports, the current class, the parsed tree
  // and the last catalogue answer back to the instance.
  void commit();

 private:
  py::object self_;
  ScannerFields fields_;
  scanner::ast_scanner::ScannerState state_;
  ModuleCatalogue catalogue_;
  scanner::ast_scanner::AstScanner scanner_;
};

// The module the scanner class was defined in (set once when the module loads).
void set_scanner_module(py::handle module);

}  // namespace kestrun::bind::treelens

#pragma GCC visibility pop
