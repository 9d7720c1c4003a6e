/*
 * Prints a pipeline console line led by the local time as "[HH:MM:SS] ", skipping verbose-only
 * lines when verbose is off.
 */
#include "scanner/pipeline/progress_log.h"

#include <string>

#include "host/console.h"
#include "lang/clock.h"

namespace kestrun::scanner::pipeline {

void log(std::string_view message, bool verbose, bool required_verbose) {
  if (required_verbose && !verbose) return;
  std::string line = lang::clock::strftime_local("[%H:%M:%S] ");
  line += message;
  host::print_out(line);
}

}  // namespace kestrun::scanner::pipeline
