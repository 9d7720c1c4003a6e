#include "host/secret_log_filter.h"

#include <optional>
#include <string>

#include "common/secrets/redaction.h"
#include "host/py_value.h"

namespace kestrun::bind {

namespace {

// The text with the remembered secrets masked; nullopt when it shows none (or is None).
std::optional<py::str> masked(py::handle text) {
  if (text.is_none()) return std::nullopt;
  const std::string shown = from_pystr(py::str(text));
  const std::string hidden = common::secrets::redact_remembered(shown);
  if (hidden == shown) return std::nullopt;
  return to_pystr(hidden);
}

// What the handler's formatter appends for the record's exception: the text cached on the
// record, else the formatter's rendering of the exception, which it would cache there.
py::object exception_text(py::handle handler, py::handle record) {
  py::object text = record.attr("exc_text");
  if (is_true(text) || !is_true(record.attr("exc_info"))) return text;
  py::object formatter = py::none();
  if (!handler.is_none()) formatter = handler.attr("formatter");
  if (formatter.is_none()) formatter = py::module_::import("logging").attr("Formatter")();
  return formatter.attr("formatException")(record.attr("exc_info"));
}

// True for a record with nothing to mask; otherwise a masked copy, which the handler takes in
// its place (a filter's answer since Python 3.12), so the record itself stays as it was.
py::object hide_secrets(py::handle handler, py::handle record) {
  std::optional<py::str> message;
  std::optional<py::str> exception;
  std::optional<py::str> stack;
  try {
    message = masked(record.attr("getMessage")());
    exception = masked(exception_text(handler, record));
    stack = masked(record.attr("stack_info"));
  } catch (py::error_already_set& error) {
    // A record that fails to format is the handler's to report, as it would be without us.
    if (!error.matches(PyExc_Exception)) throw;
    return py::bool_(true);
  }
  if (!message && !exception && !stack) return py::bool_(true);
  py::object copy = py::module_::import("copy").attr("copy")(record);
  if (message) {
    // Already formatted: the masked text must not be formatted with the arguments again.
    copy.attr("msg") = *message;
    copy.attr("args") = py::none();
  }
  if (exception) copy.attr("exc_text") = *exception;
  if (stack) copy.attr("stack_info") = *stack;
  return copy;
}

}  // namespace

void hide_remembered_secrets(py::handle handler) {
  py::weakref owner(handler);
  handler.attr("addFilter")(
      py::cpp_function([owner](py::handle record) { return hide_secrets(owner(), record); },
                       py::name("hide_secrets")));
}

}  // namespace kestrun::bind
