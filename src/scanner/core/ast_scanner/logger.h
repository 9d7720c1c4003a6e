// The source-analysis module's logger: every stage of the module logs under its import name.
#pragma once

#include "host/log.h"

namespace kestrun::scanner::ast_scanner {

inline constexpr const char* kModuleName = "kestrun.scanner.core.ast_scanner";

inline const host::Logger& module_logger() {
  static const host::Logger logger(kModuleName);
  return logger;
}

}  // namespace kestrun::scanner::ast_scanner
