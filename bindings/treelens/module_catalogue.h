// The pattern catalogue as the module binds it: the flag and function are read from the module
// at call time, so a caller that replaces them changes what the scanner asks.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "scanner/core/ast_scanner/detection/catalogue.h"
#include "scanner/core/pattern_loader/detection_result.h"
#include "scanner/core/pattern_loader/pattern_loader.h"

// Hidden like pybind11's own types, which the classes here hold.
#pragma GCC visibility push(hidden)

namespace kestrun::bind::treelens {

namespace py = pybind11;

class ModuleCatalogue : public scanner::ast_scanner::Catalogue {
 public:
  explicit ModuleCatalogue(py::handle module) : module_(module) {}

  bool available() override;
  std::optional<scanner::ast_scanner::CatalogueAnswer> match(std::string_view call_string) override;

  // The full answer of the latest hit (None before the first).
  py::object last_hit() const;

 private:
  std::optional<scanner::ast_scanner::CatalogueAnswer> match_in_core(
      const scanner::pattern_loader::PatternLoader& loader, std::string_view call_string);
  std::optional<scanner::ast_scanner::CatalogueAnswer> match_in_python(
      py::handle function, std::string_view call_string);

  py::handle module_;
  // The latest hit, as the Python answer or, from the catalogue's core, as its C++ record.
  py::object last_hit_;
  std::optional<scanner::pattern_loader::LLMDetectionResult> last_core_hit_;
};

// Binds the catalogue's three names into the module and sets PATTERN_LOADER_AVAILABLE; an
// import error leaves the flag false and LLMDetectionResult None.
void bind_catalogue(py::module_& module);

}  // namespace kestrun::bind::treelens

#pragma GCC visibility pop
