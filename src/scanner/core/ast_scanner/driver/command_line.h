// The source analyser's own command line (python -m kestrun.scanner.core.ast_scanner).
#pragma once

#include "scanner/core/ast_scanner/driver/run_scanner.h"

namespace kestrun::scanner::ast_scanner {

// Parses the process's arguments, runs the planned stages, writes or prints the rendering and
// ends by throwing lang::SystemExit: 0 when done, 1 for a missing path, 2 (from the parser)
// for bad arguments.
[[noreturn]] void run_command_line(const DriverServices& services);

}  // namespace kestrun::scanner::ast_scanner
