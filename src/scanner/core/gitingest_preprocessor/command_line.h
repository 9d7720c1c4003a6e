// The preprocessor's own command line: a digest file in, the artifact document out.
#pragma once

#include <functional>

#include "host/arg_parser.h"

namespace kestrun::scanner::gitingest_preprocessor {

// --input, --output and --summary with their defaults and help texts.
host::CommandLineSpec preprocessor_command_line();

// Parses the process's arguments, writes the document and, when `debug_mode` answers true,
// prints the summary through the debug printer. Failures end the process (SystemExit).
void run_command_line(const std::function<bool()>& debug_mode);

}  // namespace kestrun::scanner::gitingest_preprocessor
