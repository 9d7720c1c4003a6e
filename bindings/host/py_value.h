// Conversion between core values and Python objects. Sharing is kept both ways (one
// container becomes one object however often it is referenced) and lone surrogates pass.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <string_view>

#include "lang/value.h"

namespace kestrun::bind {

namespace py = pybind11;

py::object to_python(const lang::Value& value);
lang::Value from_python(py::handle object);
// As json.dumps sees the object: int, float, bool and None keys become their JSON texts, and
// what has no JSON form raises TypeError with json's own text.
lang::Value from_python_for_json(py::handle object);

// Conversion for functions whose answers hold their arguments: a container that came from
// the caller goes back as the caller's own object, and write_back() makes each such object
// hold what the core left in it (for functions that change their arguments in place).
// Hidden like pybind11's own types, whose objects it holds.
class __attribute__((visibility("hidden"))) SharedObjects {
 public:
  SharedObjects();
  ~SharedObjects();
  SharedObjects(const SharedObjects&) = delete;
  SharedObjects& operator=(const SharedObjects&) = delete;

  lang::Value from_python(py::handle object);
  py::object to_python(const lang::Value& value);
  void write_back();

 private:
  struct State;
  bool holds(py::handle current, const lang::Value& value);
  void write_back_dict(PyObject* original, const lang::Value& value);
  void write_back_list(PyObject* original, const lang::Value& value);

  std::unique_ptr<State> state_;
};

// Text with lone surrogates kept (UTF-8 with "surrogatepass").
py::str to_pystr(std::string_view text);
std::string from_pystr(py::handle text);
// A path given as text or as a path object (os.fspath).
std::string from_pypath(py::handle path);

}  // namespace kestrun::bind
