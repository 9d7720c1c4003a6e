// What the pipeline asks of the module around it. Stage functions are looked up by name at
// every call (the module binds them at load; callers may replace them), and so are the
// pipeline's own six steps, so replacing one changes what a run does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/value.h"
#include "scanner/pipeline/digest_library.h"

namespace kestrun::scanner::pipeline {

class PipelineHost : public DigestLibrary {
 public:
  // Calls the module-level stage binding `name` (run_ast_analysis, run_preprocessor,
  // run_merge_analysis, run_classifier) with keyword arguments; its result is not used. A
  // request to end the process arrives as lang::SystemExit.
  virtual void call_stage(std::string_view name, const lang::Value& keyword_arguments) = 0;
  // Calls the module's step `name` with path arguments and `verbose` last; the path it
  // returns, or nullopt for no value.
  virtual std::optional<std::string> call_step(std::string_view name,
                                               const std::vector<std::string>& paths,
                                               bool verbose) = 0;
};

}  // namespace kestrun::scanner::pipeline
