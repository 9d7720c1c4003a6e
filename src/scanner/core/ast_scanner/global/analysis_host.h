// What the analyses ask of the interpreter that hosts them: which errors a guard may swallow,
// their kind and text, and the process-wide recursion limit. The binding installs it.
#pragma once

#include <exception>
#include <string>

#include "lang/errors.h"

namespace kestrun::scanner::ast_scanner::global {

// The errors that the analyses' guards tell apart.
enum class FailureKind { Syntax, Decoding, FileNotFound, Recursion, Other };

class AnalysisHost {
 public:
  virtual ~AnalysisHost() = default;
  // Interrupts and exit requests pass every guard, as they pass `except Exception`.
  virtual bool must_propagate(const std::exception& error) = 0;
  // str(error) as the interpreter shows it.
  virtual std::string error_text(const std::exception& error) = 0;
  virtual FailureKind failure_kind(const std::exception& error) = 0;
  virtual int recursion_limit() = 0;
  virtual void set_recursion_limit(int limit) = 0;
};

// The core's own errors: exit requests propagate, what() is the text, and the limit is a
// plain number. Serves when no host is installed (the core's own tests).
class StandaloneHost : public AnalysisHost {
 public:
  bool must_propagate(const std::exception& error) override;
  std::string error_text(const std::exception& error) override { return lang::error_text(error); }
  FailureKind failure_kind(const std::exception& error) override;
  int recursion_limit() override { return limit_; }
  void set_recursion_limit(int limit) override { limit_ = limit; }

 private:
  int limit_ = 1000;
};

void set_analysis_host(AnalysisHost* host);
AnalysisHost& analysis_host();

// Runs `work`; an ordinary error goes to `on_error` with its text, anything else propagates.
template <typename Work, typename OnError>
void guarded(Work&& work, OnError&& on_error) {
  try {
    work();
  } catch (const std::exception& error) {
    AnalysisHost& host = analysis_host();
    if (host.must_propagate(error)) throw;
    on_error(host.error_text(error));
  }
}

}  // namespace kestrun::scanner::ast_scanner::global
