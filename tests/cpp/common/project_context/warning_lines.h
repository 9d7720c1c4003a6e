// The warning lines logged while it lives, each led by its logger's name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/log.h"

namespace kestrun::common::project_context {

struct WarningLines : host::LogSink {
  WarningLines() { host::set_log_sink(this); }
  ~WarningLines() override { host::set_log_sink(nullptr); }
  bool enabled(const std::string&, host::LogLevel) override { return true; }
  void log(const std::string& logger, host::LogLevel level, std::string_view message) override {
    if (level == host::LogLevel::Warning) lines.push_back(logger + ": " + std::string(message));
  }
  std::vector<std::string> lines;
};

}  // namespace kestrun::common::project_context
