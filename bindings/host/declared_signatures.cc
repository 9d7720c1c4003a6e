#include "host/declared_signatures.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>

#include "host/def_function.h"

namespace kestrun::bind {

namespace {

using Record = py::detail::function_record;
using DeclaredByName = std::unordered_map<std::string_view, const DeclaredTypes*>;

// The pybind11 function behind a module attribute or class member, else None.
py::object function_behind(py::handle member) {
  if (PyObject_TypeCheck(member.ptr(), &PyStaticMethod_Type) ||
      PyObject_TypeCheck(member.ptr(), &PyClassMethod_Type)) {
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
  const bool unnamed = positional_only(record);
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
    const char* default_text = i < record.args.size() ? record.args[i].descr : nullptr;
    lists.add(parameter_name(record, i), default_text, annotation(i));
  }
  if (unnamed) lists.add("/", nullptr, {});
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

// Replaces the documentation pybind11 wrote, which gives every parameter the type `object`, by
// one led by the text signature.
void document(py::handle function, const DeclaredTypes* types) {
  auto* object = reinterpret_cast<PyCFunctionObject*>(function.ptr());
  const Record& record =
      *py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(object));
  char* doc = PYBIND11_COMPAT_STRDUP(documentation(record, types).c_str());
  std::free(const_cast<char*>(PYBIND11_PYCFUNCTION_GET_DOC(object)));
  PYBIND11_PYCFUNCTION_SET_DOC(object, doc);
}

// Documents `member` and puts in its place a function object that binds its arguments as a `def`
// does. None when `member` is no function of this module's. `owner` is the class or module that
// holds `member`.
py::object declare(py::handle owner, py::handle member, const FunctionNames& names,
                   DeclaredByName& declared) {
  py::object function = function_behind(member);
  if (function.is_none()) return py::none();
  auto found = declared.find(names.qualname);
  const DeclaredTypes* types = found == declared.end() ? nullptr : found->second;
  if (types) declared.erase(found);
  const char* old_doc =
      PYBIND11_PYCFUNCTION_GET_DOC(reinterpret_cast<PyCFunctionObject*>(function.ptr()));
  // A neighbour's function or class that the module holds was declared by its own module.
  if (!types && old_doc && std::strstr(old_doc, ")\n--\n\n")) return py::none();
  document(function, types);
  FunctionNames def_names = names;
  if (types && !types->keywords.empty()) def_names.keywords = types->keywords;
  const bool in_class = names.qualname != names.name;
  if (!in_class) return def_function(function, def_names);
  if (PyInstanceMethod_Check(member.ptr())) {
    return method_of_class(def_function(function, def_names, owner));
  }
  // What the class did not bind to its instances stays unbound, or bound to the class.
  py::object unbound = method_of_class(def_function(function, def_names));
  return py::reinterpret_steal<py::object>(PyObject_TypeCheck(member.ptr(), &PyClassMethod_Type)
                                               ? PyClassMethod_New(unbound.ptr())
                                               : PyStaticMethod_New(unbound.ptr()));
}

// An accessor defined without parameter names takes them from a property's `def`s: (self) and
// (self, value).
void name_accessor_parameters(py::handle function) {
  Record& record =
      *py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function.ptr()));
  if (!record.args.empty()) return;
  constexpr const char* names[] = {"self", "value"};
  for (size_t i = 0; i < record.nargs_pos && i < std::size(names); ++i) {
    // The record frees its names with itself.
    record.args.emplace_back(PYBIND11_COMPAT_STRDUP(names[i]), nullptr, py::handle(),
                             /*convert=*/true, /*none=*/i > 0);
  }
}

// A property with native accessors as the same property, with function objects for accessors:
// named after it, as those of a property in a class body are, and refusing an instance that
// __init__ has not set up. None when it has none.
py::object declare_property(py::handle owner, py::handle property, const FunctionNames& names) {
  bool native = false;
  auto accessor = [&](const char* field, Role role) -> py::object {
    py::object value = property.attr(field);
    py::object function = function_behind(value);
    if (function.is_none()) return value;
    native = true;
    name_accessor_parameters(function);
    document(function, nullptr);
    return def_function(function, names, owner, role);
  };
  // A documentation the getter gave the property is its binding's text, and an empty one none:
  // the new getter's own documentation takes its place, as for a property of a `def`.
  py::object doc = property.attr("__doc__");
  if (!py::bool_(doc) || doc.equal(property.attr("fget").attr("__doc__"))) doc = py::none();
  py::object getter = accessor("fget", Role::kGetter);
  py::object setter = accessor("fset", Role::kSetter);
  py::object deleter = accessor("fdel", Role::kSetter);
  if (!native) return py::none();
  py::handle type(reinterpret_cast<PyObject*>(&PyProperty_Type));
  return type(getter, setter, deleter, doc);
}

// Declares the methods and properties of `cls`, each method through
// `replace(owner, key, member, names)`.
template <typename Replace>
void declare_class(py::handle cls, Replace& replace) {
  const std::string class_name = py::str(cls.attr("__qualname__"));
  const std::string class_module = py::str(cls.attr("__module__"));
  py::dict members = cls.attr("__dict__").attr("copy")();
  for (auto [member_key, member] : members) {
    const std::string member_name = py::str(member_key);
    const FunctionNames member_names{member_name, class_name + "." + member_name, "kwargs",
                                     class_module};
    // pybind11's hook for extension modules that share no class registry with this one; all
    // of kestrun's share one, and a public class shows nothing of the binding library.
    if (member_name == "_pybind11_conduit_v1_") {
      py::delattr(cls, member_key);
    } else if (Py_IS_TYPE(member.ptr(), &PyProperty_Type)) {
      py::object property = declare_property(cls, member, member_names);
      if (!property.is_none()) py::setattr(cls, member_key, property);
    } else {
      replace(cls, member_key, member, member_names);
    }
  }
}

}  // namespace

void declare_signatures(py::module_& module, std::span<const DeclaredTypes> declared) {
  DeclaredByName by_name;
  for (const DeclaredTypes& entry : declared) by_name.emplace(entry.name, &entry);
  // An alias stays one object with the name it stands for.
  std::unordered_map<PyObject*, py::object> made;
  auto replace = [&](py::handle owner, py::handle key, py::handle member, FunctionNames names) {
    auto found = made.find(member.ptr());
    py::object function =
        found != made.end() ? found->second : declare(owner, member, names, by_name);
    if (function.is_none()) return;
    made.emplace(member.ptr(), function);
    py::setattr(owner, key, function);
  };
  py::dict names = module.attr("__dict__").attr("copy")();
  const std::string module_name = py::str(module.attr("__name__"));
  for (auto [key, value] : names) {
    const std::string name = py::str(key);
    if (!PyType_Check(value.ptr())) {
      replace(module, key, value, {name, name, "kwargs", module_name});
      continue;
    }
    declare_class(value, replace);
  }
  if (!by_name.empty()) {
    py::pybind11_fail("annotation texts for a name the module lacks: " +
                      std::string(by_name.begin()->first));
  }
}

void declare_class_signatures(py::handle cls) {
  DeclaredByName none;
  auto replace = [&none](py::handle owner, py::handle key, py::handle member,
                         const FunctionNames& names) {
    py::object function = declare(owner, member, names, none);
    if (!function.is_none()) py::setattr(owner, key, function);
  };
  declare_class(cls, replace);
}

}  // namespace kestrun::bind
