/*
 * Turns a detection result into user-facing text: the provider, with its wrapper when there is
 * one, and a tracing hint chosen from the tracing level.
 */
#include "scanner/core/pattern_loader/detection_result.h"

namespace kestrun::scanner::pattern_loader {

std::string text_form(const LLMDetectionResult& result) {
  // An empty wrapper counts as none, so the bare provider is returned.
  if (result.wrapper && !result.wrapper->empty())
    return result.provider + " via " + *result.wrapper;
  return result.provider;
}

std::string tracing_hint(const LLMDetectionResult& result) {
  if (result.tracing_support == "full") return "\u2705 Auto-trace: supported";
  if (result.tracing_support == "partial")
    return "\u26a0\ufe0f Auto-trace: partial (basic support)";
  // Every other level, including the default "manual", gets the not-supported hint that names the
  // manual tracing calls.
  return "\u26a0\ufe0f Auto-trace: not supported\n"
         "\U0001f4a1 Use: @kestrun.trace_function() or kestrun.trace_workflow()";
}

}  // namespace kestrun::scanner::pattern_loader
