// The pattern catalogue as the module binds it: the flag and function are read from the module
// at call time, so a caller that replaces them changes what the scanner asks.
#pragma once

#include <pybind11/pybind11.h>

#include "scanner/core/ast_scanner/detection/catalogue.h"

// Hidden like pybind11's own types, which the classes here hold.
namespace kestrun::bind {
namespace __attribute__((visibility("hidden"))) treelens {

  namespace py = pybind11;

  class ModuleCatalogue : public scanner::ast_scanner::Catalogue {
   public:
    explicit ModuleCatalogue(py::handle module) : module_(module) {}

    bool available() override;
    std::optional<scanner::ast_scanner::CatalogueAnswer> match(
        std::string_view call_string) override;

    // The full answer of the latest hit (none before the first).
    const py::object& last_hit() const { return last_hit_; }

   private:
    py::handle module_;
    py::object last_hit_;
  };

  // Binds the catalogue's three names into the module and sets PATTERN_LOADER_AVAILABLE; an
  // import error leaves the flag false and LLMDetectionResult None.
  void bind_catalogue(py::module_ & module);

}  // namespace treelens
}  // namespace kestrun::bind
