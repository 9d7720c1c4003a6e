#include "module_catalogue.h"

#include "host/py_detection_result.h"
#include "host/py_value.h"
#include "lang/errors.h"
#include "scanner/core/pattern_loader/shared_loader.h"

namespace kestrun::bind::treelens {

using scanner::ast_scanner::CatalogueAnswer;
using scanner::ast_scanner::CatalogueFailure;

namespace {

// The catalogue's own matching function when that is what was bound at load (a stand-in
// bound instead is always called as it is); leaked on purpose, since a Python object must not
// be released after the interpreter finalizes.
PyObject* bound_match_function = nullptr;

// Attribute names read once per call the scanner sees, made once and leaked on purpose.
PyObject* const available_name = PyUnicode_InternFromString("PATTERN_LOADER_AVAILABLE");
PyObject* const match_name = PyUnicode_InternFromString("match_llm_pattern");

bool is_catalogue_function(py::handle function) {
  return PyCFunction_Check(function.ptr()) &&
         py::str(py::getattr(function, "__module__", py::none())).cast<std::string>() ==
             kCatalogueModule &&
         py::str(function.attr("__name__")).cast<std::string>() == "match_llm_pattern";
}

// An ordinary error of the catalogue; interruption and exit requests pass on.
CatalogueFailure failure_of(py::error_already_set& error) {
  if (!error.matches(PyExc_Exception)) throw;
  return CatalogueFailure(from_pystr(py::str(error.value())));
}

}  // namespace

bool ModuleCatalogue::available() { return is_true(module_.attr(available_name)); }

// The catalogue's own function is asked through the catalogue's core, which gives the same
// answers without a round trip through the interpreter, as long as its shared loader is one
// the core can ask; anything else is called as it is.
std::optional<CatalogueAnswer> ModuleCatalogue::match(std::string_view call_string) {
  py::object function;
  try {
    function = module_.attr(match_name);
  } catch (py::error_already_set& error) {
    throw failure_of(error);
  }
  if (function.ptr() != bound_match_function) return match_in_python(function, call_string);
  std::shared_ptr<scanner::pattern_loader::PatternLoader> loader;
  try {
    loader = scanner::pattern_loader::shared_pattern_loader();
  } catch (py::error_already_set& error) {
    throw failure_of(error);
  }
  if (!loader) return match_in_python(function, call_string);
  return match_in_core(*loader, call_string);
}

std::optional<CatalogueAnswer> ModuleCatalogue::match_in_core(
    const scanner::pattern_loader::PatternLoader& loader, std::string_view call_string) {
  std::optional<scanner::pattern_loader::LLMDetectionResult> result;
  try {
    result = loader.match(call_string);
  } catch (py::error_already_set& error) {
    throw failure_of(error);
  } catch (const std::exception& error) {
    throw CatalogueFailure(lang::error_text(error));
  }
  if (!result) return std::nullopt;
  last_hit_ = py::object();
  last_core_hit_ = *result;
  return CatalogueAnswer{result->provider,
                         result->wrapper ? lang::Value(*result->wrapper) : lang::Value(),
                         result->tracing_support};
}

std::optional<CatalogueAnswer> ModuleCatalogue::match_in_python(py::handle function,
                                                                std::string_view call_string) {
  try {
    py::object answer = function(to_pystr(call_string));
    if (answer.is_none()) return std::nullopt;
    last_hit_ = answer;
    last_core_hit_.reset();
    return CatalogueAnswer{from_python(answer.attr("provider")),
                           from_python(answer.attr("wrapper")),
                           from_python(answer.attr("tracing_support"))};
  } catch (py::error_already_set& error) {
    throw failure_of(error);
  } catch (const py::builtin_exception& error) {
    throw CatalogueFailure(error.what());
  }
}

py::object ModuleCatalogue::last_hit() const {
  if (last_core_hit_) {
    TextMemo texts;
    return detection_result_to_python(*last_core_hit_, texts);
  }
  return last_hit_ ? last_hit_ : py::object(py::none());
}

void bind_catalogue(py::module_& module) {
  constexpr const char* kNames[] = {"LLMDetectionResult", "get_pattern_loader",
                                    "match_llm_pattern"};
  try {
    py::module_ catalogue = py::module_::import(kCatalogueModule);
    py::dict bound;
    for (const char* name : kNames) {
      if (!py::hasattr(catalogue, name)) {
        throw py::import_error(std::string("cannot import name '") + name + "'");
      }
      bound[name] = catalogue.attr(name);
    }
    for (const char* name : kNames) module.attr(name) = bound[name];
    py::object function = bound["match_llm_pattern"];
    if (is_catalogue_function(function)) bound_match_function = function.release().ptr();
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

}  // namespace kestrun::bind::treelens
