// Whether a call reaches an LLM provider's interface: the catalogue first, then the built-in
// eight-provider table.
#pragma once

#include <optional>
#include <string_view>

#include "lang/value.h"
#include "scanner/core/ast_scanner/detection/catalogue.h"
#include "scanner/core/ast_scanner/detection/dotted_name.h"

namespace kestrun::scanner::ast_scanner {

struct ProviderMatch {
  lang::Value library;
  double confidence;
};

// `catalogue` may be null (no catalogue at all).
std::optional<ProviderMatch> match_llm_pattern(Catalogue* catalogue, std::string_view call_string);
std::optional<ProviderMatch> match_llm_pattern_legacy(std::string_view call_string);
std::optional<ProviderMatch> match_llm_pattern(Catalogue* catalogue, const CallText& call);
std::optional<ProviderMatch> match_llm_pattern_legacy(const CallText& call);
// "llm.config" for configuration methods, else "llm.call".
std::string_view llm_call_type(std::string_view callee);

}  // namespace kestrun::scanner::ast_scanner
