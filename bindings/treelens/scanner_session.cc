/*
 * Turns a scanner instance's attributes into the core's ScannerState for one call and writes the
 * changes back. The constructor keeps the very attribute objects in ScannerFields, so commit can
 * append, replace by slice and set keys in the objects the instance already holds.
 * set_scanner_module must run before any session, since each session's catalogue is built from
 * that module.
 */
#include "scanner_session.h"

#include "host/py_value.h"
#include "last_parse.h"

namespace kestrun::bind::treelens {

namespace {

PyObject* scanner_module = nullptr;  // a borrowed module that lives as long as the process

}  // namespace

void set_scanner_module(py::handle module) { scanner_module = module.ptr(); }

ScannerFields::ScannerFields(py::handle self)
    : file_path(self.attr("file_path")),
      source(self.attr("source")),
      detections(self.attr("detections")),
      scope_stack(self.attr("scope_stack")),
      imports(self.attr("imports")),
      current_class(self.attr("current_class")) {}

// Member order matters: `fields_` reads `self_`, and `scanner_` is built over `state_` and
// `catalogue_`.
ScannerSession::ScannerSession(py::object self)
    : self_(std::move(self)),
      fields_(self_),
      catalogue_(py::handle(scanner_module)),
      scanner_(state_, &catalogue_) {
  state_.file_path = from_pystr(fields_.file_path);
  state_.source = from_pystr(fields_.source);
  // Each scope entry must be a str.
  for (py::handle entry : fields_.scope_stack) state_.scope_stack.push_back(from_pystr(entry));
  state_.imports = from_python(fields_.imports);
  if (!fields_.current_class.is_none()) state_.current_class = from_pystr(fields_.current_class);
  // Reuses the instance's last parse, so visitors called during one walk share a single tree.
  state_.parsed = last_parse(self_);
}

void ScannerSession::commit() {
  // `state_.detections` is never loaded from the instance, so it holds only records found during
  // this call; a call finding two records appends two.
  const std::vector<py::object> records = held_items(to_python(state_.detections));
  py::object append = fields_.detections.attr("append");
  for (const py::object& record : records) append(record);
  py::list scopes;
  for (const std::string& entry : state_.scope_stack) scopes.append(to_pystr(entry));
  // Slice assignment keeps the same list object, so other holders of `scope_stack` see the new
  // entries.
  fields_.scope_stack[py::slice(0, py::len(fields_.scope_stack), 1)] = scopes;
  // Keys are only set or overwritten; a key missing from the core's imports is not removed.
  for (const auto& entry : state_.imports.as_dict()) {
    fields_.imports[to_pystr(entry.key)] = to_python(entry.value);
  }
  self_.attr("current_class") =
      state_.current_class ? py::object(to_pystr(*state_.current_class)) : py::object(py::none());
  keep_last_parse(self_, state_.parsed);
  py::object last_hit = catalogue_.last_hit();
  // A call that asked the catalogue nothing leaves the previous result in place.
  if (!last_hit.is_none()) self_.attr("_last_pattern_result") = last_hit;
}

}  // namespace kestrun::bind::treelens
