/*
 * Gives the pattern catalogue one shared logger, named by kLoggerName and created on the first
 * call.
 */
#include "scanner/core/pattern_loader/catalogue_log.h"

#include <string>

#include "scanner/core/pattern_loader/pattern_loader.h"

namespace kestrun::scanner::pattern_loader {

const host::Logger& catalogue_log() {
  // A function-local static is built once, safely even under concurrent first calls, and lives
  // until the program exits.
  static const host::Logger logger{std::string(kLoggerName)};
  return logger;
}

}  // namespace kestrun::scanner::pattern_loader
