// Log sinks over the interpreter's logging.
#include "host/log_sink.h"

#include <string>
#include <unordered_map>

#include "host/overrides.h"
#include "host/py_import.h"
#include "host/py_value.h"

namespace kestrun::bind {

namespace {

// One logging.Logger per name, looked up once.
class PythonLogSink : public host::LogSink {
 public:
  bool enabled(const std::string& logger, host::LogLevel level) override {
    return logger_for(logger).attr("isEnabledFor")(static_cast<int>(level)).cast<bool>();
  }
  void log(const std::string& logger, host::LogLevel level, std::string_view message) override {
    logger_for(logger).attr("log")(static_cast<int>(level), to_pystr(message));
  }

 private:
  py::object& logger_for(const std::string& name) {
    auto it = loggers_.find(name);
    if (it == loggers_.end()) {
      py::object logger = py::module_::import("logging").attr("getLogger")(name);
      it = loggers_.emplace(name, std::move(logger)).first;
    }
    return it->second;
  }
  std::unordered_map<std::string, py::object> loggers_;
};

const char* method_of(host::LogLevel level) {
  switch (level) {
    case host::LogLevel::Debug:
      return "debug";
    case host::LogLevel::Info:
      return "info";
    case host::LogLevel::Warning:
      return "warning";
    case host::LogLevel::Error:
      return "error";
    case host::LogLevel::Critical:
      break;
  }
  return "critical";
}

// The object a module's `logger` holds at each message, called as the module's code calls it.
class ModuleLogSink : public host::LogSink {
 public:
  explicit ModuleLogSink(py::handle module)
      : module_(module),
        name_(PyUnicode_InternFromString("logger")),
        own_(py::object(module.attr("logger")).release().ptr()),
        stock_(reinterpret_cast<PyObject*>(Py_TYPE(own_)),
               {"debug", "info", "warning", "error", "critical"}) {}

  // A replacement, or a method patched on the module's logger or on its class, is handed every
  // message, as the module's code hands it each one; only the stock method tests the level.
  bool enabled(const std::string&, host::LogLevel level) override {
    py::object logger = held();
    if (logger.ptr() != own_ || !stock_.is_native(logger, method_of(level))) return true;
    return logger.attr("isEnabledFor")(static_cast<int>(level)).cast<bool>();
  }
  void log(const std::string&, host::LogLevel level, std::string_view message) override {
    held().attr(method_of(level))(to_pystr(message));
  }

 private:
  py::object held() const { return module_global(module_, name_); }

  // Leaked with the sink: the module lives as long as the interpreter.
  py::handle module_;
  PyObject* name_;
  PyObject* own_;        // the logger the module made for itself
  NativeMethods stock_;  // its class's level methods
};

}  // namespace

// Leaked on purpose: Python objects must not be destroyed after the interpreter finalizes.
host::LogSink* make_python_log_sink() { return new PythonLogSink(); }

void log_through_module(py::handle module, const std::string& name) {
  host::set_log_sink_for(name, new ModuleLogSink(module));
}

}  // namespace kestrun::bind
