#include "host/log.h"

#include <unordered_map>

namespace kestrun::host {

namespace {

LogSink* g_sink = nullptr;

// By logger name; the slots stay where they are, so a logger keeps the address of its own.
std::unordered_map<std::string, LogSink*>& named_sinks() {
  static auto* sinks = new std::unordered_map<std::string, LogSink*>();
  return *sinks;
}

}  // namespace

void set_log_sink(LogSink* sink) { g_sink = sink; }

void set_log_sink_for(const std::string& logger, LogSink* sink) { named_sinks()[logger] = sink; }

Logger::Logger(std::string name) : name_(std::move(name)), named_sink_(&named_sinks()[name_]) {}

LogSink* Logger::sink() const { return *named_sink_ ? *named_sink_ : g_sink; }

bool Logger::enabled(LogLevel level) const {
  LogSink* sink = this->sink();
  return sink && sink->enabled(name_, level);
}

void Logger::log(LogLevel level, std::string_view message) const {
  if (enabled(level)) sink()->log(name_, level, message);
}

}  // namespace kestrun::host
