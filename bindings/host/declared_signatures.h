// The signatures a module's functions and methods show to the interpreter: `inspect.signature`
// reads their names and defaults, and the documentation repeats them with the annotation texts
// the module declares.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <span>
#include <string_view>

namespace kestrun::bind {

namespace py = pybind11;

// The annotation texts of one function ("name") or method ("Class.method"): one per parameter
// after the instance, "" where none is declared, and the result's ("" for none declared); and
// the name of its `**` parameter, which pybind11 always calls "kwargs".
struct DeclaredTypes {
  std::string_view name;
  std::initializer_list<std::string_view> parameters;
  std::string_view result;
  std::string_view keywords = {};

  bool annotated() const {
    if (!result.empty()) return true;
    for (std::string_view text : parameters) {
      if (!text.empty()) return true;
    }
    return false;
  }
};

// Gives every function that `module` defines, and every method of the classes it holds, a
// documentation string led by its signature in the interpreter's text-signature form, built
// from the names and defaults the function was defined with; then puts in its place a function
// object that binds the arguments of a call as a `def` with that signature would (see
// def_function.h). Call it once the module's names are all defined.
void declare_signatures(py::module_& module, std::span<const DeclaredTypes> declared = {});

// The same for the methods of `cls`, a class of a module that its namespace does not hold.
void declare_class_signatures(py::handle cls);

}  // namespace kestrun::bind
