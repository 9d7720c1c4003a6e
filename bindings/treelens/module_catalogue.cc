#include "module_catalogue.h"

#include "host/py_value.h"

// Hidden like pybind11's own types, which the classes here hold.
namespace kestrun::bind {
namespace __attribute__((visibility("hidden"))) treelens {

  using scanner::ast_scanner::CatalogueAnswer;
  using scanner::ast_scanner::CatalogueFailure;

  bool ModuleCatalogue::available() {
    return py::bool_(module_.attr("PATTERN_LOADER_AVAILABLE")).cast<bool>();
  }

  std::optional<CatalogueAnswer> ModuleCatalogue::match(std::string_view call_string) {
    try {
      py::object answer = module_.attr("match_llm_pattern")(to_pystr(call_string));
      if (answer.is_none()) return std::nullopt;
      last_hit_ = answer;
      return CatalogueAnswer{from_python(answer.attr("provider")),
                             from_python(answer.attr("wrapper")),
                             from_python(answer.attr("tracing_support"))};
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_Exception)) throw;
      throw CatalogueFailure(from_pystr(py::str(error.value())));
    } catch (const py::builtin_exception& error) {
      throw CatalogueFailure(error.what());
    }
  }

  void bind_catalogue(py::module_ & module) {
    constexpr const char* kNames[] = {"LLMDetectionResult", "get_pattern_loader",
                                      "match_llm_pattern"};
    try {
      py::module_ catalogue = py::module_::import("kestrun.scanner.core.pattern_loader");
      py::dict bound;
      for (const char* name : kNames) {
        if (!py::hasattr(catalogue, name)) {
          throw py::import_error(std::string("cannot import name '") + name + "'");
        }
        bound[name] = catalogue.attr(name);
      }
      for (const char* name : kNames) module.attr(name) = bound[name];
      module.attr("PATTERN_LOADER_AVAILABLE") = true;
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_ImportError)) throw;
      module.attr("PATTERN_LOADER_AVAILABLE") = false;
      module.attr("LLMDetectionResult") = py::none();
    } catch (const py::import_error&) {
      module.attr("PATTERN_LOADER_AVAILABLE") = false;
      module.attr("LLMDetectionResult") = py::none();
    }
  }

}  // namespace treelens
}  // namespace kestrun::bind
