#include "host/log.h"

namespace kestrun::host {

namespace {
LogSink* g_sink = nullptr;
}

void set_log_sink(LogSink* sink) { g_sink = sink; }

bool Logger::enabled(LogLevel level) const { return g_sink && g_sink->enabled(name_, level); }

void Logger::log(LogLevel level, std::string_view message) const {
  if (enabled(level)) g_sink->log(name_, level, message);
}

}  // namespace kestrun::host
