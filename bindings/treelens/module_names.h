// The module's classes and functions as the module's own code reaches them at a call: the
// core's while the caller has replaced none of them (on the module, or a method of one of its
// classes), else each one looked up on the module and called there.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "host/py_value.h"
#include "scanner/core/ast_scanner/module_names.h"

// Hidden like pybind11's own types, which the classes here hold.
#pragma GCC visibility push(hidden)

namespace kestrun::bind::treelens {

namespace py = pybind11;

// The names through the module, whatever they hold now.
class ThroughModule : public scanner::ast_scanner::ModuleNames {
 public:
  explicit ThroughModule(py::handle module) : module_(module) {}
  std::unique_ptr<scanner::ast_scanner::FileScanner> scanner(const std::string& file_path,
                                                             const std::string& source) override;
  std::unique_ptr<scanner::ast_scanner::FileExtractor> extractor(
      const std::string& file_path) override;
  lang::Value detect_workflow_patterns(const lang::Value& detections,
                                       const lang::Value& contexts) override;
  lang::Value build_call_graph(const lang::Value& detections, const lang::Value& workflows,
                               const lang::Value& contexts) override;
  lang::Value entry_point(scanner::ast_scanner::EntryPoint entry, const std::string& path) override;
  std::vector<std::string> walk_python_files(const std::string& directory) override;
  std::string format_output(const lang::Value& results, const std::string& format_type) override;
  void write_output(const std::string& output_path, const lang::Value& results,
                    const std::string& format_type) override;

  // One conversion for the whole call: a record handed back to the module is the very object
  // the module gave.
  lang::Value take(py::handle object) { return conversion_.from_python(object); }
  py::object give(const lang::Value& value);

 private:
  py::handle module_;
  RoundTrip conversion_;
  // The conversion knows containers by address, so those it gave out must outlive it.
  std::vector<lang::Value> given_;
};

class ModuleNamesNow {
 public:
  // `catalogue` serves the core's own names.
  ModuleNamesNow(py::handle module, scanner::ast_scanner::Catalogue* catalogue);
  bool own() const { return own_.has_value(); }
  scanner::ast_scanner::ModuleNames& names();

 private:
  std::optional<scanner::ast_scanner::OwnModuleNames> own_;
  std::optional<ThroughModule> through_module_;
};

// Remembers what the module's names hold once the module has defined them all.
void record_module_names(py::handle module);

}  // namespace kestrun::bind::treelens

#pragma GCC visibility pop
