#include "host/secret_log_handler.h"

#include <string>

#include "common/secrets/remembered_secrets.h"
#include "host/declared_signatures.h"
#include "host/plain_class.h"
#include "host/py_value.h"

namespace kestrun::bind {

namespace {

using namespace pybind11::literals;

// The text with the remembered secrets masked; the very object when it shows none, or is no
// text (a formatter may return anything).
py::object masked(py::object text) {
  if (!py::isinstance<py::str>(text)) return text;
  const std::string shown = from_pystr(text);
  const std::string hidden = common::secrets::redact_remembered(shown);
  return hidden == shown ? text : to_pystr(hidden);
}

void extend(py::list& lines, py::handle more) {
  for (py::handle line : more) lines.append(line);
}

// The frame that logged the record: the failing one's caller outside the logging package.
py::object logging_caller(py::handle logging, py::handle error) {
  py::object package = logging.attr("__path__")[py::int_(0)];
  py::object dirname = logging.attr("os").attr("path").attr("dirname");
  py::object frame = error.attr("__traceback__").attr("tb_frame");
  while (is_true(frame) && dirname(frame.attr("f_code").attr("co_filename")).equal(package)) {
    frame = frame.attr("f_back");
  }
  return frame;
}

py::object message_and_arguments(py::handle record) {
  try {
    return py::str("Message: %r\nArguments: %s\n")
        .attr("__mod__")(py::make_tuple(record.attr("msg"), record.attr("args")));
  } catch (py::error_already_set& error) {
    if (error.matches(PyExc_RecursionError) || !error.matches(PyExc_Exception)) throw;
    return py::str(
        "Unable to print the message and arguments - possible formatting error.\n"
        "Use the traceback above to help find the error.\n");
  }
}

// logging's own report of a record the handler failed to show, gathered into one text that is
// masked before it is written: the error's text, a source line and the record's arguments may
// all show a secret. It reads the globals of `logging` that logging's report reads.
void report_error(py::handle logging, py::handle record) {
  py::object sys = logging.attr("sys");
  if (!is_true(logging.attr("raiseExceptions")) || !is_true(sys.attr("stderr"))) return;
  py::object traceback = logging.attr("traceback");
  py::object error = sys.attr("exception")();
  try {
    py::list report;
    report.append("--- Logging error ---\n");
    extend(report, traceback.attr("format_exception")(error));
    report.append("Call stack:\n");
    py::object frame = logging_caller(logging, error);
    if (is_true(frame)) {
      extend(report, traceback.attr("format_stack")(frame));
    } else {
      report.append(
          py::str("Logged from file %s, line %s\n")
              .attr("__mod__")(py::make_tuple(record.attr("filename"), record.attr("lineno"))));
    }
    report.append(message_and_arguments(record));
    sys.attr("stderr").attr("write")(masked(py::str("").attr("join")(report)));
  } catch (py::error_already_set& failure) {
    if (!failure.matches(PyExc_OSError)) throw;
  }
}

}  // namespace

py::object secret_handler_class(const char* module) {
  py::module_ logging = py::module_::import("logging");
  py::object handler_class = make_plain_class(
      module, "_SecretMaskingHandler", py::make_tuple(logging.attr("StreamHandler")),
      "A stream handler that shows records with the secrets of the requests sent so far masked.");
  // Masked once formatted, so that a record is formatted once, in emit, as by any handler.
  // Nothing is imported while a record is shown: objects destroyed as the interpreter exits
  // still log, when imports fail. Held by the methods, the class and `logging` are leaked: they
  // live as long as the interpreter.
  define_method(
      handler_class, "format",
      [handler_class](py::object self, py::object record) {
        py::handle super(reinterpret_cast<PyObject*>(&PySuper_Type));
        return masked(super(handler_class, self).attr("format")(record));
      },
      "record"_a);
  define_method(
      handler_class, "handleError",
      [logging](py::object, py::object record) { report_error(logging, record); }, "record"_a);
  declare_class_signatures(handler_class);
  return handler_class;
}

}  // namespace kestrun::bind
