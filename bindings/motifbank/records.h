// ProviderPattern and LLMDetectionResult: dataclasses made when the module loads, and their
// conversion to and from the core's records.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <memory>
#include <string>

#include "host/py_detection_result.h"
#include "host/py_document.h"
#include "scanner/core/pattern_loader/detection_result.h"
#include "scanner/core/pattern_loader/provider_pattern.h"

namespace kestrun::bind::motifbank {

namespace py = pybind11;
namespace catalogue = scanner::pattern_loader;

// An object's attribute, looked up as Python code would, by a name interned once.
py::object attribute(py::handle object, const char* name);

// Adds both classes to the module.
void bind_records(py::module_& m);
// The catalogue module (which lives as long as the interpreter).
py::handle catalogue_module();

inline constexpr size_t kPatternFieldCount = 7;
inline constexpr std::array<const char*, kPatternFieldCount> kPatternFields = {
    "name", "patterns", "category", "tracing_support", "aliases", "inherits", "provider_patterns"};
inline constexpr size_t kNameField = 0, kPatternsField = 1, kCategoryField = 2, kTracingField = 3,
                        kAliasesField = 4, kInheritsField = 5, kFragmentsField = 6;
using PatternFields = std::array<py::object, kPatternFieldCount>;

// The fields of a ProviderPattern (or of any object with its fields) in field order, each read
// once as Python code reads it.
PatternFields fields_of(py::handle entry);
// An entry's fields as the core's entry.
std::shared_ptr<catalogue::ProviderPattern> core_entry(const PatternFields& fields,
                                                       TextMemo& texts);
std::shared_ptr<catalogue::ProviderPattern> core_entry(py::handle entry, TextMemo& texts);
// A new ProviderPattern of the module's class, holding the str objects `texts` knows.
py::object python_entry(py::handle module, const catalogue::ProviderPattern& entry,
                        TextMemo& texts);

// Our own ProviderPattern class keeps its fields in slots; `pattern_slot` reads one (by its
// place in field order) without an attribute lookup, for an object of exactly that class.
extern PyTypeObject* g_pattern_class;
extern std::array<Py_ssize_t, 7> g_pattern_offsets;
inline PyObject* pattern_slot(PyObject* entry, size_t index) {
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(entry) + g_pattern_offsets[index]);
}

// Bumped by every change of a watched dict (a loader's _patterns, an entry's
// provider_patterns) and every attribute set on a ProviderPattern of our class, so a loader
// sees at a glance that nothing but list contents can have changed since it last looked.
extern uint64_t g_registry_epoch;
inline uint64_t registry_epoch() { return g_registry_epoch; }
void watch_dict(PyObject* dict);

// A match's answer as an object of the module's LLMDetectionResult class; made without the
// generated __init__ while that class is our own, since a scan asks for thousands.
py::object python_result(py::handle module, const catalogue::LLMDetectionResult& result,
                         TextMemo& texts);

}  // namespace kestrun::bind::motifbank
