// The pipeline module's logger, named after its public module.
#pragma once

#include <string>
#include <string_view>

#include "host/log.h"

namespace kestrun::scanner::pipeline {

inline constexpr std::string_view kLoggerName = "kestrun.scanner.pipeline";

inline const host::Logger& pipeline_logger() {
  static const host::Logger logger{std::string(kLoggerName)};
  return logger;
}

}  // namespace kestrun::scanner::pipeline
