// Conversion between core values and Python objects. Sharing is kept both ways (one
// container becomes one object however often it is referenced) and lone surrogates pass.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lang/value.h"
#include "lang/walks.h"

namespace kestrun::bind {

namespace py = pybind11;

py::object to_python(const lang::Value& value);
// A core answer nothing else holds is freed afterwards with the interpreter's lock released.
py::object to_python(lang::Value&& value);
lang::Value from_python(py::handle object);
// The items a `for` loop over the object visits, in a new list; not iterable raises the
// interpreter's TypeError.
py::list iterated_items(py::handle object);
// The same items held where no Python code can reach them, for work that reads them again after
// Python code ran: a list of ours is within reach of any code through the collector
// (gc.get_objects), and may be changed by it.
std::vector<py::object> held_items(py::handle object);
// What `for item in object` visits, for core work that takes a list: a list as from_python()
// gives it (the caller's own, shared both ways), any other iterable's items in a new list (a
// tuple's items, a dict's keys, a str's characters, what an iterator yields).
lang::Value from_python_items(py::handle object);
// As from_python_items(), where the core also takes len(): an object without one (an iterator)
// raises the interpreter's TypeError.
lang::Value from_python_sized_items(py::handle object);
// As from_python_items(), for core work that walks the items more than once: an iterator gives
// them to the first walk only.
lang::Walks from_python_walks(py::handle object);
// As json.dumps sees the object: int, float, bool and None keys become their JSON texts, and
// what has no JSON form raises TypeError with json's own text.
lang::Value from_python_for_json(py::handle object);

// Into the core and back, where every container that came from Python comes back as the very
// object it was made from, so the caller sees its own objects shared as the core shared them.
// One conversion serves a whole call: an object reached twice is one core container, and the
// objects to_python() makes are the ones write_back() puts into the sources.
// Core work that changes the containers it was given calls write_back().
// Hidden like pybind11's own types, which it holds.
class __attribute__((visibility("hidden"))) RoundTrip {
 public:
  lang::Value from_python(py::handle object);
  // As the free functions do, where an iterable that is not a list comes back as itself.
  lang::Value from_python_items(py::handle object);
  lang::Walks from_python_walks(py::handle object);
  py::object to_python(const lang::Value& value);
  // Makes each source object hold what the core left in its container: values set, keys
  // added, list contents replaced (a changed key order rebuilds the dict).
  void write_back();

 private:
  std::unordered_map<const void*, py::object> originals_;  // core container -> its source
  std::unordered_map<PyObject*, lang::Value> sources_;     // source -> core container
};

// Text with lone surrogates kept (UTF-8 with "surrogatepass"); anything but a str raises
// TypeError "expected str, not bytes".
py::str to_pystr(std::string_view text);
std::string from_pystr(py::handle text);
// A path given as text or as a path object (os.fspath) whose path is text; anything else raises
// the TypeError os.fspath or pathlib gives.
std::string from_pypath(py::handle path);
// The interpreter's truth test (as `if value:`), its errors raised.
bool is_true(py::handle value);

}  // namespace kestrun::bind
