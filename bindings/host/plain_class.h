// Classes of a module that are plain Python classes: the methods stand on the class itself
// and the instance's state lives in its own attributes, as the class defines them.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

// Hidden like pybind11's own types, which the classes here hold.
#pragma GCC visibility push(hidden)

namespace kestrun::bind {

namespace py = pybind11;

// A new class `name` of `module`, derived from `bases`, documented by `doc` (none when null),
// with `body` as the rest of its class body.
py::object make_plain_class(const char* module, const char* name, py::tuple bases,
                            const char* doc, py::dict body = py::dict());

// pybind11 takes any function named __init__ for the constructor of one of its own classes;
// these classes are plain ones, so their __init__ is made an ordinary method again.
void make_ordinary_method(py::handle method);

template <typename Function, typename... Extra>
void define_method(py::object cls, const char* name, Function&& function, Extra&&... extra) {
  py::cpp_function method(std::forward<Function>(function), py::name(name), py::is_method(cls),
                          std::forward<Extra>(extra)...);
  make_ordinary_method(method);
  cls.attr(name) = method;
}

}  // namespace kestrun::bind

#pragma GCC visibility pop
