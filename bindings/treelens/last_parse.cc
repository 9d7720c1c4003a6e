#include "last_parse.h"

#include <unordered_map>

namespace kestrun::bind::treelens {

namespace {

struct Kept {
  py::object watch;  // the weak reference whose callback forgets the entry
  ParsedSourcePtr parsed;
};

// Leaked: its entries hold Python objects, which must not be released after finalization.
auto& kept = *new std::unordered_map<PyObject*, Kept>();

}  // namespace

ParsedSourcePtr last_parse(py::handle instance) {
  auto found = kept.find(instance.ptr());
  return found == kept.end() ? nullptr : found->second.parsed;
}

void keep_last_parse(py::handle instance, ParsedSourcePtr parsed) {
  auto found = kept.find(instance.ptr());
  if (found != kept.end()) {
    found->second.parsed = std::move(parsed);
    return;
  }
  if (!parsed || !PyType_SUPPORTS_WEAKREFS(Py_TYPE(instance.ptr()))) return;
  PyObject* key = instance.ptr();
  py::cpp_function forget([key](py::handle) { kept.erase(key); });
  kept.emplace(key, Kept{py::weakref(instance, forget), std::move(parsed)});
}

}  // namespace kestrun::bind::treelens
