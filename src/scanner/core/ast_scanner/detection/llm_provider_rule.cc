#include "scanner/core/ast_scanner/detection/llm_provider_rule.h"

#include <string>
#include <vector>

#include "lang/repr.h"
#include "lang/text.h"
#include "scanner/core/ast_scanner/detection/dotted_name.h"
#include "scanner/core/ast_scanner/detection/tables.h"
#include "scanner/core/ast_scanner/logger.h"

namespace kestrun::scanner::ast_scanner {

namespace {

// Providers in the order the built-in table is tried: the priority list, then any provider it
// does not name, in table order.
std::vector<const ProviderFragments*> providers_in_try_order() {
  std::vector<const ProviderFragments*> order;
  for (std::string_view name : kProviderPriority) {
    for (const ProviderFragments& entry : kLlmPatterns) {
      if (entry.provider == name) order.push_back(&entry);
    }
  }
  for (const ProviderFragments& entry : kLlmPatterns) {
    if (!contains_name(kProviderPriority, entry.provider)) order.push_back(&entry);
  }
  return order;
}

struct LoweredFragment {
  const ProviderFragments* entry;
  std::string_view fragment;
  std::string lowered;
};

const std::vector<LoweredFragment>& fragments_in_try_order() {
  static const std::vector<LoweredFragment> fragments = [] {
    std::vector<LoweredFragment> out;
    for (const ProviderFragments* entry : providers_in_try_order()) {
      for (std::string_view fragment : entry->fragments) {
        out.push_back({entry, fragment, lang::text::lower(fragment)});
      }
    }
    return out;
  }();
  return fragments;
}

}  // namespace

// A catalogue hit is attributed to the framework it is reached through (its wrapper) and always
// carries confidence 1.0; a catalogue that answers nothing or fails leaves it to the table.
std::optional<ProviderMatch> match_llm_pattern(Catalogue* catalogue, std::string_view call_string) {
  return match_llm_pattern(catalogue, CallText(call_string));
}

std::optional<ProviderMatch> match_llm_pattern_legacy(std::string_view call_string) {
  return match_llm_pattern_legacy(CallText(call_string));
}

std::optional<ProviderMatch> match_llm_pattern(Catalogue* catalogue, const CallText& call) {
  const std::string_view call_string = call.text;
  if (catalogue != nullptr && catalogue->available()) {
    try {
      if (std::optional<CatalogueAnswer> answer = catalogue->match(call_string)) {
        lang::Value library = answer->wrapper ? answer->wrapper : answer->provider;
        module_logger().lazy(host::LogLevel::Debug, [&] {
          return "PatternLoader matched '" + std::string(call_string) +
                 "' -> provider=" + lang::str(answer->provider) +
                 ", wrapper=" + lang::str(answer->wrapper) +
                 ", tracing=" + lang::str(answer->tracing_support);
        });
        return ProviderMatch{std::move(library), 1.0};
      }
    } catch (const CatalogueFailure& failure) {
      module_logger().lazy(host::LogLevel::Debug, [&] {
        return std::string("PatternLoader failed, falling back to legacy patterns: ") +
               failure.what();
      });
    }
  }
  return match_llm_pattern_legacy(call);
}

// The first fragment in try order that occurs in the call text wins, whatever its length.
std::optional<ProviderMatch> match_llm_pattern_legacy(const CallText& call) {
  for (const LoweredFragment& candidate : fragments_in_try_order()) {
    if (call.lower.find(candidate.lowered) == std::string::npos) continue;
    module_logger().lazy(host::LogLevel::Debug, [&] {
      return "Matched pattern '" + std::string(candidate.fragment) + "' in '" +
             std::string(call.text) + "' for library '" + std::string(candidate.entry->provider) +
             "'";
    });
    return ProviderMatch{lang::Value(candidate.entry->provider), 1.0};
  }
  return std::nullopt;
}

std::string_view llm_call_type(std::string_view callee) {
  const std::string method = lang::text::lower(last_component(callee));
  return contains_name(kLlmConfigMethods, method) ? "llm.config" : "llm.call";
}

}  // namespace kestrun::scanner::ast_scanner
