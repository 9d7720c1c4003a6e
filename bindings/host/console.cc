// Console over sys.stdout / sys.stderr, looked up at every write so redirection works.
#include "host/console.h"

#include <pybind11/pybind11.h>

#include "host/host_error.h"
#include "host/py_value.h"

namespace kestrun::bind {

namespace {

class PythonConsole : public host::Console {
 public:
  void write_stdout(std::string_view text) override { write("stdout", text); }
  void write_stderr(std::string_view text) override { write("stderr", text); }

 private:
  // A stream that refuses the text (a lone surrogate for a strict encoder) fails as print
  // would, as an error the core's handlers can report.
  static void write(const char* stream, std::string_view text) {
    guarded_call([&] {
      py::object target = py::module_::import("sys").attr(stream);
      if (!target.is_none()) target.attr("write")(to_pystr(text));
    });
  }
};

}  // namespace

host::Console* make_python_console() { return new PythonConsole(); }

}  // namespace kestrun::bind
