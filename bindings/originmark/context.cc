// The customer project context: the dataclass, its capture and the debug-mode messages.
#include "common/project_context/context.h"

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "host/py_debug_mode.h"
#include "host/py_path.h"
#include "host/py_value.h"
#include "module_name.h"

namespace kestrun::bind::originmark {

namespace {

namespace pc = common::project_context;

// Builds a dict by reading each name in pc::kContextFields as an attribute of self, so any object
// with those attributes works, and a missing one raises AttributeError from self.attr.
lang::Value context_fields(const py::handle& self) {
  lang::Value fields = lang::Value::dict();
  for (const char* name : pc::kContextFields) fields[name] = from_python(self.attr(name));
  return fields;
}

// Every source is the module function of that name, looked up at each capture.
pc::ContextSources module_sources() {
  pc::ContextSources sources;
  sources.git_context = [](const std::string& directory) {
    return from_python(module_attribute("_get_git_context")(to_pystr(directory)));
  };
  sources.fingerprint = [](const std::string& root) {
    return from_python(module_attribute("_get_repo_fingerprint")(to_pystr(root)));
  };
  // A failed import of the config module or a missing get_config means no configured id (nullopt),
  // and any other Python error propagates; otherwise the value comes from the config's
  // get("customer_project_id").
  sources.configured_project_id = []() -> std::optional<lang::Value> {
    py::object get_config;
    try {
      get_config = py::module_::import("kestrun.common.config").attr("get_config");
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_ImportError) && !error.matches(PyExc_AttributeError)) throw;
      return std::nullopt;
    }
    return from_python(get_config().attr("get")("customer_project_id"));
  };
  sources.generate_project_id = [](const lang::Value& remote_url, const lang::Value& fingerprint,
                                   const lang::Value& project_root) {
    // Passed as keywords, so a replacement _generate_customer_project_id must accept remote_url,
    // fingerprint and project_root by name.
    return from_python(module_attribute("_generate_customer_project_id")(
        py::arg("remote_url") = to_python(remote_url),
        py::arg("fingerprint") = to_python(fingerprint),
        py::arg("project_root") = to_python(project_root)));
  };
  sources.latest_scan_id = [](const std::string& root) {
    return from_python(module_attribute("get_latest_scan_id")(to_pystr(root)));
  };
  return sources;
}

// The core captures the field map from the path text, the converted override and the module's
// sources. The map is then splatted as keywords into whatever CustomerProjectContext the module
// holds at call time, so its keys must match that class's field names.
py::object get_customer_project_context(const py::handle& path,
                                        const py::handle& customer_project_id_override) {
  const lang::Value fields = pc::capture_context(
      optional_path_text(path), from_python(customer_project_id_override), module_sources());
  py::dict keywords = to_python(fields);
  return module_attribute("CustomerProjectContext")(**keywords);
}

py::object make_context_class(const py::module_& m) {
  py::module_ dataclasses = py::module_::import("dataclasses");
  py::object optional_text =
      py::module_::import("typing").attr("Optional")[py::type::of(py::str())];
  py::object field = dataclasses.attr("field");
  // The two fields without defaults go first, because dataclasses rejects a field without a
  // default after one that has one.
  py::list specs;
  specs.append(py::make_tuple("customer_project_id", py::type::of(py::str())));
  specs.append(py::make_tuple("project_root", py::type::of(py::str())));
  for (const char* name : {"commit_sha", "branch", "remote_url"}) {
    specs.append(py::make_tuple(name, optional_text, field(py::arg("default") = py::none())));
  }
  for (const char* name : {"is_dirty", "is_git_repo"}) {
    specs.append(
        py::make_tuple(name, py::type::of(py::bool_()), field(py::arg("default") = false)));
  }
  for (const char* name : {"scan_version_id", "fingerprint"}) {
    specs.append(py::make_tuple(name, optional_text, field(py::arg("default") = py::none())));
  }
  // Passing the module's __name__ makes the class report this module rather than dataclasses as
  // its home.
  py::object cls = dataclasses.attr("make_dataclass")("CustomerProjectContext", specs,
                                                      py::arg("module") = m.attr("__name__"));
  // Both methods are bound with is_method, so self is the instance, and they read its current
  // attribute values on every call.
  cls.attr("to_dict") = py::cpp_function(
      [](const py::handle& self) { return to_python(pc::context_to_dict(context_fields(self))); },
      py::name("to_dict"), py::is_method(cls));
  cls.attr("to_trace_metadata") = py::cpp_function(
      [](const py::handle& self) {
        return to_python(pc::context_to_trace_metadata(context_fields(self)));
      },
      py::name("to_trace_metadata"), py::is_method(cls));
  return cls;
}

}  // namespace

void bind_context(py::module_& m) {
  m.attr("CustomerProjectContext") = make_context_class(m);
  m.def("get_customer_project_context", &get_customer_project_context, py::arg("path") = py::none(),
        py::arg("customer_project_id_override") = py::none());
  m.def("_get_debug_mode", &tracing_debug_mode);
  m.def(
      "_debug_print",
      [](const py::handle& message) { print_when_module_debug(module_name(), message); },
      py::arg("message"));
  // str(context) lets any object be the context. The warning goes out through the module's
  // _debug_print, looked up at each call, so replacing _debug_print redirects this warning and the
  // no-scan warning.
  m.def(
      "show_dirty_state_warning",
      [](const py::handle& context) {
        module_attribute("_debug_print")(
            to_pystr(pc::dirty_state_warning(from_pystr(py::str(context)))));
      },
      py::arg("context") = "trace");
  m.def("show_no_scan_warning",
        [] { module_attribute("_debug_print")(to_pystr(pc::no_scan_warning())); });
}

}  // namespace kestrun::bind::originmark
