#include "host/py_import.h"

#include <string>
#include <vector>

namespace kestrun::bind {

py::object import_name(const char* module_name, const char* name) {
  py::module_ source = py::module_::import(module_name);
  if (!py::hasattr(source, name)) {
    // Raised in the interpreter, so that callers tell it apart like any ImportError.
    std::string text = std::string("cannot import name '") + name + "' from '" + module_name + "'";
    PyErr_SetString(PyExc_ImportError, text.c_str());
    throw py::error_already_set();
  }
  return source.attr(name);
}

py::object module_global(py::handle module, PyObject* name) {
  PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(module.ptr()), name);
  if (!found && !PyErr_Occurred()) found = PyDict_GetItemWithError(PyEval_GetBuiltins(), name);
  if (!found) {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(found);
}

py::object module_global(py::handle module, const char* name) {
  py::object text = py::reinterpret_steal<py::object>(PyUnicode_InternFromString(name));
  if (!text) throw py::error_already_set();
  return module_global(module, text.ptr());
}

namespace {

struct LoggerSettings {
  py::object logger;
  py::list handlers;
  py::object level;
  py::object propagate;
};

LoggerSettings settings_of(py::handle logger) {
  return {py::reinterpret_borrow<py::object>(logger), logger.attr("handlers").attr("copy")(),
          logger.attr("level"), logger.attr("propagate")};
}

void restore(const LoggerSettings& saved) {
  for (py::handle handler : saved.logger.attr("handlers").attr("copy")()) {
    saved.logger.attr("removeHandler")(handler);
  }
  for (py::handle handler : saved.handlers) saved.logger.attr("addHandler")(handler);
  saved.logger.attr("setLevel")(saved.level);
  saved.logger.attr("propagate") = saved.propagate;
}

// A closed standard error (sys.stderr None) stands in as the null device while a library
// imports: one that takes it for its log sink then writes nowhere instead of failing, as the
// interpreter's logging writes nothing to a missing stream and goes on.
class NullDeviceForClosedStandardError {
 public:
  NullDeviceForClosedStandardError() : sys_(py::module_::import("sys")) {
    if (!sys_.attr("stderr").is_none()) return;
    py::object os = py::module_::import("os");
    null_device_ = py::module_::import("builtins").attr("open")(os.attr("devnull"), "w");
    sys_.attr("stderr") = null_device_;
  }
  ~NullDeviceForClosedStandardError() {
    if (!null_device_ || !py::getattr(sys_, "stderr", py::none()).is(null_device_)) return;
    if (PyObject_SetAttrString(sys_.ptr(), "stderr", Py_None) != 0) PyErr_Clear();
  }
  NullDeviceForClosedStandardError(const NullDeviceForClosedStandardError&) = delete;
  NullDeviceForClosedStandardError& operator=(const NullDeviceForClosedStandardError&) = delete;

 private:
  py::module_ sys_;
  py::object null_device_;
};

}  // namespace

py::module_ import_keeping_logging(const char* module_name) {
  py::module_ logging = py::module_::import("logging");
  py::object logger_type = logging.attr("Logger");
  std::vector<LoggerSettings> saved{settings_of(logging.attr("root"))};
  py::dict loggers = logging.attr("root").attr("manager").attr("loggerDict").attr("copy")();
  for (auto entry : loggers) {
    if (py::isinstance(entry.second, logger_type)) saved.push_back(settings_of(entry.second));
  }
  auto restore_all = [&saved] {
    for (const LoggerSettings& settings : saved) restore(settings);
  };
  py::module_ module;
  NullDeviceForClosedStandardError null_device;
  try {
    module = py::module_::import(module_name);
  } catch (py::error_already_set&) {
    restore_all();  // a half-done import leaves the process's logging as it found it too
    throw;
  }
  restore_all();
  return module;
}

}  // namespace kestrun::bind
