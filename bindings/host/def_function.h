// The function objects a module's native functions and methods are called through: they take
// their arguments as a Python `def` with the same parameters would, raise the interpreter's own
// errors for a wrong call, and answer to their public names.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace kestrun::bind {

namespace py = pybind11;

// The names a function object answers to: `name`, `qualname` ("Class.method" for a method),
// the name of its `**` parameter, if it has one, and the name of its module.
struct FunctionNames {
  std::string name;
  std::string qualname;
  std::string_view keywords;
  std::string module;
};

// The parameter names of a pybind11 function as its signature shows them: its own, or "self" and
// "arg0", "arg1"… (positional only) where it was defined without names.
std::string parameter_name(const py::detail::function_record& record, size_t index);
bool positional_only(const py::detail::function_record& record);

// What a function object serves as: a function or method, or an accessor of a property. An
// instance that __init__ has not set up is refused as the interpreter refuses such a call or
// attribute: a getter raises AttributeError, the others TypeError.
enum class Role { kCall, kGetter, kSetter };

// `native`, a pybind11 function whose documentation already leads with its text signature, as a
// function object that binds the arguments of a call and passes them to `native` by position.
// The object is a builtin function to the interpreter (a subtype of its type, which profilers
// report) and takes attributes and weak references, as a `def` does. Taken from an instance, it
// is bound as a builtin method is: a builtin function too, with `__func__` and `__self__`. For
// a method or accessor, `self_class` is its class, whose (initialised) instances alone its first
// argument may be.
py::object def_function(py::handle native, const FunctionNames& names, py::handle self_class = {},
                        Role role = Role::kCall);

// How a class holds `function`, one of its methods made by def_function: as a `def` with the
// same parameters, names and defaults (the very objects) that passes its arguments on to
// `function` by position. The interpreter binds a call as for any `def`, and its introspection
// (inspect, pydoc, mock's autospec) sees the plain function a class of `def`s would hold.
py::object method_of_class(py::handle function);

// The native function a class member calls, whether the member is its function object (bound
// to an instance), the `def` its class holds for it (while its code and defaults are the ones
// it was made with), the method pybind11 defined, or anything else (returned as it is): a class's
// own method is the same native function before and after the module replaced it with its function
// object.
py::handle native_behind(py::handle member);

}  // namespace kestrun::bind
