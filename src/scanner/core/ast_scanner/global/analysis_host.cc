/*
 * Holds the process-wide pointer to the installed analysis host, and the standalone host that
 * answers when none is installed. The standalone host maps the core's own exceptions to the
 * failure kinds that the guards tell apart.
 */
#include "scanner/core/ast_scanner/global/analysis_host.h"

#include <cerrno>

#include "lang/errors.h"
#include "syntax/parser.h"

namespace kestrun::scanner::ast_scanner::global {

namespace {

AnalysisHost* installed = nullptr;

}  // namespace

bool StandaloneHost::must_propagate(const std::exception& error) {
  return dynamic_cast<const lang::SystemExit*>(&error) != nullptr;
}

// Parse errors map by their own kind, with memory exhaustion counted as Other. After that come
// decoding errors, OS errors (only ENOENT counts as not found) and the two recognised Python-style
// kinds. Anything unmatched is Other.
FailureKind StandaloneHost::failure_kind(const std::exception& error) {
  if (const auto* parse_error = dynamic_cast<const syntax::ParseError*>(&error)) {
    switch (parse_error->kind()) {
      case syntax::ParseError::Kind::Syntax:
        return FailureKind::Syntax;
      case syntax::ParseError::Kind::Recursion:
        return FailureKind::Recursion;
      case syntax::ParseError::Kind::Memory:
        return FailureKind::Other;
    }
  }
  if (dynamic_cast<const lang::UnicodeDecodeError*>(&error)) return FailureKind::Decoding;
  if (const auto* os_error = dynamic_cast<const lang::OsError*>(&error)) {
    return os_error->error_number() == ENOENT ? FailureKind::FileNotFound : FailureKind::Other;
  }
  if (const auto* py_error = dynamic_cast<const lang::PyError*>(&error)) {
    if (py_error->kind() == lang::PyErrorKind::RecursionError) return FailureKind::Recursion;
    if (py_error->kind() == lang::PyErrorKind::FileNotFoundError) return FailureKind::FileNotFound;
  }
  return FailureKind::Other;
}

void set_analysis_host(AnalysisHost* host) { installed = host; }

// The fallback is built on first use and lives for the whole process. Installing nullptr sends
// callers back to it, and the installed host is only pointed to, not owned.
AnalysisHost& analysis_host() {
  static StandaloneHost fallback;
  return installed ? *installed : fallback;
}

}  // namespace kestrun::scanner::ast_scanner::global
