// Console over sys.stdout / sys.stderr, looked up at every write so redirection works.
#include "host/console.h"

#include <pybind11/pybind11.h>

#include "host/py_value.h"

namespace kestrun::bind {

namespace {

class PythonConsole : public host::Console {
 public:
  void write_stdout(std::string_view text) override { write("stdout", text); }
  void write_stderr(std::string_view text) override { write("stderr", text); }

 private:
  static void write(const char* stream, std::string_view text) {
    py::object target = py::module_::import("sys").attr(stream);
    if (!target.is_none()) target.attr("write")(to_pystr(text));
  }
};

}  // namespace

host::Console* make_python_console() { return new PythonConsole(); }

}  // namespace kestrun::bind
