// The catalogue's answer for one call name: the provider reached, the framework or agent
// library it is reached through, the pattern that decided it and the tracing level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lang/shared_text.h"

namespace kestrun::scanner::pattern_loader {

struct LLMDetectionResult {
  std::string provider = {};
  std::optional<std::string> wrapper = {};
  std::string pattern_matched = {};
  std::string call_string = {};
  int64_t specificity = 0;
  std::string category = "unknown";
  std::string tracing_support = "manual";
  std::vector<lang::SharedText> inherits_from = {};
  std::vector<lang::SharedText> aliases = {};

  bool operator==(const LLMDetectionResult&) const = default;
};

// "provider via wrapper", or the provider alone when there is no wrapper.
std::string text_form(const LLMDetectionResult& result);
// What a user is told about automatic tracing of the call.
std::string tracing_hint(const LLMDetectionResult& result);
std::string repr(const LLMDetectionResult& result);

}  // namespace kestrun::scanner::pattern_loader
