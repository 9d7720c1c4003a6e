#include "host/secret_log_filter.h"

#include <optional>
#include <string>

#include "common/secrets/redaction.h"
#include "host/plain_class.h"
#include "host/py_value.h"

namespace kestrun::bind {

namespace {

using namespace pybind11::literals;

// The text with the remembered secrets masked; nullopt when it shows none (or is None).
std::optional<py::str> masked(py::handle text) {
  if (text.is_none()) return std::nullopt;
  const std::string shown = from_pystr(py::str(text));
  const std::string hidden = common::secrets::redact_remembered(shown);
  if (hidden == shown) return std::nullopt;
  return to_pystr(hidden);
}

// A value as it stands, or masked when it is a text that shows a secret.
py::object masked_if_text(py::handle value) {
  if (py::isinstance<py::str>(value)) {
    if (std::optional<py::str> hidden = masked(value)) return *hidden;
  }
  return py::reinterpret_borrow<py::object>(value);
}

// A record's arguments, a tuple or the mapping of "%(name)s" fields, with the texts among them
// masked; the arguments themselves when none shows a secret.
py::object masked_arguments(py::handle args) {
  bool changed = false;
  auto mask = [&changed](py::handle value) {
    py::object shown = masked_if_text(value);
    changed = changed || !shown.is(value);
    return shown;
  };
  py::object result;
  if (py::isinstance<py::tuple>(args)) {
    py::list items;
    for (py::handle item : args) items.append(mask(item));
    result = py::tuple(items);
  } else if (py::isinstance<py::dict>(args)) {
    py::dict fields;
    for (auto [name, value] : py::reinterpret_borrow<py::dict>(args)) fields[name] = mask(value);
    result = fields;
  }
  return changed ? result : py::reinterpret_borrow<py::object>(args);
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

// A record that fails to format is the handler's to report, as it would be without us; the
// report prints its message and arguments as given, which are masked in the copy it gets.
py::object hide_secrets_unformatted(py::handle record) {
  py::object message = masked_if_text(record.attr("msg"));
  py::object args = masked_arguments(record.attr("args"));
  if (message.is(record.attr("msg")) && args.is(record.attr("args"))) return py::bool_(true);
  py::object copy = py::module_::import("copy").attr("copy")(record);
  copy.attr("msg") = message;
  copy.attr("args") = args;
  return copy;
}

// True for a record with nothing to mask; otherwise a masked copy, which the handler takes in
// its place (a filter's answer since Python 3.12), so the record itself stays as it was.
py::object hide_secrets(py::handle handler, py::handle record) {
  std::optional<py::str> message;
  std::optional<py::str> exception;
  std::optional<py::str> stack;
  try {
    try {
      message = masked(record.attr("getMessage")());
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_Exception)) throw;
      return hide_secrets_unformatted(record);
    }
    exception = masked(exception_text(handler, record));
    stack = masked(record.attr("stack_info"));
  } catch (py::error_already_set& error) {
    // A record the handler cannot show goes to it as it is; it reports what fails.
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

py::object secret_filter_class(const char* module) {
  py::object filter_class = make_plain_class(
      module, "_SecretFilter", py::make_tuple(py::module_::import("logging").attr("Filter")),
      "Hands its handler each record with the secrets of the requests sent so far masked.");
  define_method(
      filter_class, "__init__",
      [](py::object self, py::object handler) {
        py::module_::import("logging").attr("Filter").attr("__init__")(self);
        // Held weakly: the handler holds its filters.
        self.attr("_handler") = py::module_::import("weakref").attr("ref")(handler);
      },
      "handler"_a);
  define_method(
      filter_class, "filter",
      [](py::object self, py::object record) {
        return hide_secrets(self.attr("_handler")(), record);
      },
      "record"_a);
  return filter_class;
}

}  // namespace kestrun::bind
