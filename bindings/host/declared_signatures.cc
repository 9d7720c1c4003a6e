#include "host/declared_signatures.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

namespace kestrun::bind {

namespace {

using Record = py::detail::function_record;
using DeclaredByName = std::unordered_map<std::string_view, const DeclaredTypes*>;

// The pybind11 function behind a module attribute or class member, else None.
py::object function_behind(py::handle member) {
  if (PyObject_TypeCheck(member.ptr(), &PyStaticMethod_Type)) {
    return function_behind(member.attr("__func__"));
  }
  py::handle function = py::detail::get_function(member);
  if (!function || !PyCFunction_Check(function.ptr())) return py::none();
  PyObject* self = PyCFunction_GET_SELF(function.ptr());
  if (!self || !py::detail::function_record_ptr_from_PyObject(self)) return py::none();
  return py::reinterpret_borrow<py::object>(function);
}

// One parameter list in the two forms: the interpreter's text signature (names and defaults)
// and the declaration (with the annotation texts).
struct ParameterLists {
  std::string plain;
  std::string annotated;

  void add(const std::string& name, const char* default_text, std::string_view annotation) {
    if (!plain.empty()) {
      plain += ", ";
      annotated += ", ";
    }
    plain += name;
    annotated += name;
    if (!annotation.empty()) {
      annotated += ": ";
      annotated += annotation;
    }
    if (default_text) {
      plain += '=';
      plain += default_text;
      annotated += annotation.empty() ? "=" : " = ";
      annotated += default_text;
    }
  }
};

std::string documentation(const Record& record, const DeclaredTypes* declared) {
  // Parameters defined without names are positional only, named as pybind11 names them.
  const bool unnamed = record.args.size() < record.nargs_pos;
  // None of the modules' functions has overloads, `*args` or keyword-only parameters; one that
  // gains them must not show a signature that leaves them out.
  if (record.next || record.has_args || (!unnamed && record.args.size() > record.nargs_pos)) {
    py::pybind11_fail(std::string("no text signature for the parameters of ") + record.name);
  }
  const size_t self_count = record.is_method ? 1 : 0;
  const size_t named = record.nargs_pos + (record.has_kwargs ? 1 : 0);
  if (declared && declared->parameters.size() + self_count != named) {
    py::pybind11_fail(std::string("annotation texts do not match the parameters of ") +
                      record.name);
  }
  auto annotation = [&](size_t index) -> std::string_view {
    if (!declared || index < self_count) return {};
    return declared->parameters.begin()[index - self_count];
  };
  ParameterLists lists;
  for (size_t i = 0; i < record.nargs_pos; ++i) {
    if (unnamed) {
      lists.add(i < self_count ? "self" : "arg" + std::to_string(i - self_count), nullptr,
                annotation(i));
    } else {
      lists.add(record.args[i].name, record.args[i].descr, annotation(i));
    }
  }
  if (unnamed && record.nargs_pos > self_count) lists.add("/", nullptr, {});
  if (record.has_kwargs) {
    std::string_view name = declared && !declared->keywords.empty() ? declared->keywords : "kwargs";
    lists.add("**" + std::string(name), nullptr, annotation(record.nargs_pos));
  }
  std::string doc = std::string(record.name) + "(" + lists.plain + ")\n--\n\n";
  if (declared && declared->annotated()) {
    doc += std::string(record.name) + "(" + lists.annotated + ")";
    if (!declared->result.empty()) doc += std::string(" -> ") + std::string(declared->result);
    doc += '\n';
  }
  if (record.doc && *record.doc) {
    if (declared && declared->annotated()) doc += '\n';
    doc += record.doc;
  }
  return doc;
}

// Replaces the documentation pybind11 wrote, which gives every parameter the type `object`.
void declare(py::handle member, const std::string& name, DeclaredByName& declared) {
  py::object function = function_behind(member);
  if (function.is_none() || name.ends_with("._pybind11_conduit_v1_")) return;
  auto found = declared.find(name);
  const DeclaredTypes* types = found == declared.end() ? nullptr : found->second;
  if (types) declared.erase(found);
  auto* object = reinterpret_cast<PyCFunctionObject*>(function.ptr());
  const char* old_doc = PYBIND11_PYCFUNCTION_GET_DOC(object);
  // A neighbour's function or class that the module holds was declared by its own module.
  if (!types && old_doc && std::strstr(old_doc, ")\n--\n\n")) return;
  const Record& record =
      *py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(object));
  char* doc = PYBIND11_COMPAT_STRDUP(documentation(record, types).c_str());
  std::free(const_cast<char*>(old_doc));
  PYBIND11_PYCFUNCTION_SET_DOC(object, doc);
}

}  // namespace

void declare_signatures(py::module_& module, std::span<const DeclaredTypes> declared) {
  DeclaredByName by_name;
  for (const DeclaredTypes& entry : declared) by_name.emplace(entry.name, &entry);
  for (auto [key, value] : module.attr("__dict__").cast<py::dict>()) {
    const std::string name = py::str(key);
    if (!PyType_Check(value.ptr())) {
      declare(value, name, by_name);
      continue;
    }
    py::dict members =
        py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(value.ptr())->tp_dict);
    for (auto [member_key, member] : members) {
      declare(member, name + "." + std::string(py::str(member_key)), by_name);
    }
  }
  if (!by_name.empty()) {
    py::pybind11_fail("annotation texts for a name the module lacks: " +
                      std::string(by_name.begin()->first));
  }
}

}  // namespace kestrun::bind
