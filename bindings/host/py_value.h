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

// Python containers lent to the core for one call: the core works on converted values, and
// afterwards every lent dict and list is made equal to its counterpart in place, so callers
// holding the objects see what the core changed. Containers the core kept come back as the
// very objects they came from.
class LiveValues {
 public:
  LiveValues();
  ~LiveValues();
  LiveValues(const LiveValues&) = delete;
  LiveValues& operator=(const LiveValues&) = delete;

  lang::Value take(py::handle object);
  py::object give(const lang::Value& value);
  void write_back();

 private:
  struct Memos;
  std::unique_ptr<Memos> memos_;
};

// Text with lone surrogates kept (UTF-8 with "surrogatepass").
py::str to_pystr(std::string_view text);
std::string from_pystr(py::handle text);
// A path given as text or as a path object (os.fspath).
std::string from_pypath(py::handle path);

}  // namespace kestrun::bind
