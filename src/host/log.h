// Named loggers backed by the interpreter's `logging` (installed by the bindings).
// The enabled test is asked at call time, so a level lowered from Python takes effect at once;
// build a message only after `enabled()` says it will be shown.
#pragma once

#include <string>
#include <string_view>

namespace kestrun::host {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual bool enabled(const std::string& logger, LogLevel level) = 0;
  virtual void log(const std::string& logger, LogLevel level, std::string_view message) = 0;
};

// The sink in use; without one, nothing is enabled and nothing is written.
void set_log_sink(LogSink* sink);
// The sink of the loggers named `logger`, in place of the one in use: a module whose code logs
// through an object that its callers may replace answers for its logger's name.
void set_log_sink_for(const std::string& logger, LogSink* sink);

class Logger {
 public:
  explicit Logger(std::string name);
  const std::string& name() const { return name_; }

  bool enabled(LogLevel level) const;
  void log(LogLevel level, std::string_view message) const;

  void debug(std::string_view message) const { log(LogLevel::Debug, message); }
  void info(std::string_view message) const { log(LogLevel::Info, message); }
  void warning(std::string_view message) const { log(LogLevel::Warning, message); }
  void error(std::string_view message) const { log(LogLevel::Error, message); }

  // Builds the message only when the level is enabled: log.debug_lazy([&] { return ...; }).
  template <typename Build>
  void lazy(LogLevel level, Build&& build) const {
    if (enabled(level)) log(level, build());
  }

 private:
  LogSink* sink() const;

  std::string name_;
  LogSink* const* named_sink_;  // the sink set for this name, null while none is
};

}  // namespace kestrun::host
