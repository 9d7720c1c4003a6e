#include "scanner_session.h"

#include "host/py_value.h"

namespace kestrun::bind::treelens {

namespace {

PyObject* scanner_module = nullptr;  // a borrowed module that lives as long as the process

}  // namespace

void set_scanner_module(py::handle module) { scanner_module = module.ptr(); }

ScannerSession::ScannerSession(py::object self, ScannerFields& fields)
    : self_(std::move(self)),
      fields_(fields),
      catalogue_(py::handle(scanner_module)),
      scanner_(state_, &catalogue_) {
  state_.file_path = from_pystr(fields.file_path);
  state_.source = from_pystr(fields.source);
  for (py::handle entry : fields.scope_stack) state_.scope_stack.push_back(from_pystr(entry));
  state_.imports = from_python(fields.imports);
  if (!fields.current_class.is_none()) state_.current_class = from_pystr(fields.current_class);
  state_.parsed = fields.parsed;
}

void ScannerSession::commit() {
  py::list records = to_python(state_.detections);
  for (py::handle record : records) fields_.detections.append(record);
  py::list scopes;
  for (const std::string& entry : state_.scope_stack) scopes.append(to_pystr(entry));
  fields_.scope_stack[py::slice(0, py::len(fields_.scope_stack), 1)] = scopes;
  for (const auto& entry : state_.imports.as_dict()) {
    fields_.imports[to_pystr(entry.key)] = to_python(entry.value);
  }
  fields_.current_class =
      state_.current_class ? py::object(to_pystr(*state_.current_class)) : py::object(py::none());
  fields_.parsed = state_.parsed;
  py::object last_hit = catalogue_.last_hit();
  if (!last_hit.is_none()) self_.attr("_last_pattern_result") = last_hit;
}

}  // namespace kestrun::bind::treelens
