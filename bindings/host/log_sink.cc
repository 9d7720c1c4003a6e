// Log sink over the interpreter's logging: one logging.Logger per name, looked up once.
#include <pybind11/pybind11.h>

#include <string>
#include <unordered_map>

#include "host/log.h"
#include "host/py_value.h"

namespace kestrun::bind {

namespace {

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

}  // namespace

// Leaked on purpose: Python objects must not be destroyed after the interpreter finalizes.
host::LogSink* make_python_log_sink() { return new PythonLogSink(); }

}  // namespace kestrun::bind
