// Console over sys.stdout / sys.stderr, looked up at every write so redirection works.
#include "host/console.h"

#include <pybind11/pybind11.h>

#include "host/host_error.h"
#include "host/py_value.h"

namespace kestrun::bind {

namespace {

// The text as the stream can show it: what its encoding cannot encode becomes that encoding's
// replacement ("?" for most). None when the stream names no encoding, or none that can replace
// (an unknown codec, a text-to-text one, an attribute that raises).
py::object shown_by(const py::handle& stream, const py::str& text) {
  try {
    py::object encoding = py::getattr(stream, "encoding", py::none());
    if (!py::isinstance<py::str>(encoding)) return py::none();
    return text.attr("encode")(encoding, "replace").attr("decode")(encoding, "replace");
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return py::none();
  }
}

class PythonConsole : public host::Console {
 public:
  void write_stdout(std::string_view text) override { write("stdout", text); }
  void write_stderr(std::string_view text) override { write("stderr", text); }

 private:
  // A line the stream cannot encode (emoji on an ASCII console, a lone surrogate for a strict
  // encoder) is shown with the stream's replacement: a progress line never stops a scan. Any
  // other refusal, and a stream with no encoding that can replace, fails as print would, as an
  // error the core's handlers can report.
  static void write(const char* stream, std::string_view text) {
    guarded_call([&] {
      py::object target = py::module_::import("sys").attr(stream);
      if (target.is_none()) return;
      const py::str line = to_pystr(text);
      try {
        target.attr("write")(line);
      } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_UnicodeEncodeError)) throw;
        py::object shown = shown_by(target, line);
        if (shown.is_none()) throw;
        target.attr("write")(shown);
      }
    });
  }
};

}  // namespace

host::Console* make_python_console() { return new PythonConsole(); }

}  // namespace kestrun::bind
