/*
 * Builds the catalogue's Python result object by calling the class positionally, in the order of
 * its fields, with None for a missing wrapper.
 */
#include "host/py_detection_result.h"

#include "host/py_value.h"

namespace kestrun::bind {

py::object detection_result_to_python(const scanner::pattern_loader::LLMDetectionResult& result,
                                      TextMemo& texts) {
  // Looked up at every call, so a class replaced on the module is the one used.
  py::object result_class =
      py::module_::import(kCatalogueModule).attr("LLMDetectionResult");
  return result_class(to_pystr(result.provider),
                      result.wrapper ? py::object(to_pystr(*result.wrapper)) : py::none(),
                      to_pystr(result.pattern_matched), to_pystr(result.call_string),
                      result.specificity, to_pystr(result.category),
                      to_pystr(result.tracing_support), texts.strs(result.inherits_from),
                      texts.strs(result.aliases));
}

}  // namespace kestrun::bind
