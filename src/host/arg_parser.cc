/*
 * Forwards command-line parsing to one process-wide parser installed through set_argument_parser;
 * the raw pointer is stored, not owned, so it must stay alive while parsing.
 */
#include "host/arg_parser.h"

#include "lang/errors.h"

namespace kestrun::host {

namespace {
ArgumentParser* g_parser = nullptr;
}

void set_argument_parser(ArgumentParser* parser) { g_parser = parser; }

lang::Value parse_command_line(const CommandLineSpec& spec) {
  if (!g_parser) {
    throw lang::PyError(lang::PyErrorKind::RuntimeError, "no command-line parser installed");
  }
  return g_parser->parse_args(spec);
}

}  // namespace kestrun::host
