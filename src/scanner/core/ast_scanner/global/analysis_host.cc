#include "scanner/core/ast_scanner/global/analysis_host.h"

#include "lang/errors.h"
#include "syntax/parser.h"

namespace kestrun::scanner::ast_scanner::global {

namespace {

AnalysisHost* installed = nullptr;

}  // namespace

bool StandaloneHost::must_propagate(const std::exception& error) {
  return dynamic_cast<const lang::SystemExit*>(&error) != nullptr;
}

bool StandaloneHost::is_recursion_error(const std::exception& error) {
  if (const auto* py_error = dynamic_cast<const lang::PyError*>(&error)) {
    return py_error->kind() == lang::PyErrorKind::RecursionError;
  }
  const auto* parse_error = dynamic_cast<const syntax::ParseError*>(&error);
  return parse_error && parse_error->kind() == syntax::ParseError::Kind::Recursion;
}

void set_analysis_host(AnalysisHost* host) { installed = host; }

AnalysisHost& analysis_host() {
  static StandaloneHost fallback;
  return installed ? *installed : fallback;
}

}  // namespace kestrun::scanner::ast_scanner::global
