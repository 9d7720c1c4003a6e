// Matching a call name: the most specific pattern, then the provider it reaches, the
// wrapper it is reached through, and the tracing level.
#include "lang/fnmatch.h"
#include "lang/text.h"
#include "scanner/core/pattern_loader/pattern_index.h"
#include "scanner/core/pattern_loader/pattern_loader.h"
#include "scanner/core/pattern_loader/specificity.h"

namespace kestrun::scanner::pattern_loader {

namespace {

// Returns the provider of the first fragment, in provider_patterns order, whose lower-cased text
// occurs in the call. For example, fragment "OpenAI" matches the call "langchain_openai.chat".
std::optional<std::string> provider_in_call(const ProviderPattern& entry,
                                            std::string_view call_lower) {
  for (const auto& [fragment, provider] : entry.provider_patterns) {
    if (call_lower.find(lang::text::lower(fragment.str())) != std::string_view::npos) {
      return provider.str();
    }
  }
  return std::nullopt;
}

}  // namespace

// The index is rebuilt only after a merge has raised registry_revision_. Callers receive a shared
// pointer, so an index they already hold stays valid while another call replaces it.
std::shared_ptr<const PatternIndex> PatternLoader::current_index() const {
  std::lock_guard<std::mutex> lock(index_mutex_);
  if (!index_ || index_registry_revision_ != registry_revision_) {
    index_ = std::make_shared<const PatternIndex>(entries_);
    index_registry_revision_ = registry_revision_;
  }
  return index_;
}

std::optional<LLMDetectionResult> PatternLoader::match(std::string_view call_string) const {
  size_t entry = 0;
  return match(call_string, entry);
}

std::optional<LLMDetectionResult> PatternLoader::match(std::string_view call_string,
                                                       size_t& winning_entry) const {
  return match(call_string, own_calls(), winning_entry);
}

std::optional<LLMDetectionResult> PatternLoader::match(std::string_view call_string,
                                                       LoaderCalls& calls,
                                                       size_t& winning_entry) const {
  // An empty call name matches nothing.
  if (call_string.empty()) return std::nullopt;
  const std::string call_lower = lang::text::lower(call_string);
  std::optional<Candidate> winner;
  // Custom specificity hooks cannot be captured in the index, so that case falls back to scoring
  // every pattern through the hooks.
  if (calls.own_specificity()) {
    if (auto found = current_index()->best_match(call_string, call_lower)) {
      const std::shared_ptr<ProviderPattern>& entry = entries_[found->entry];
      winner = Candidate{found->entry, entry, entry->patterns[found->pattern], found->score};
    }
  } else {
    winner = scan_patterns(call_string, call_lower, calls);
  }
  if (!winner) return std::nullopt;

  winning_entry = winner->entry;
  const ProviderPattern& entry = *winner->held;
  // For example, an entry "langchain" with no inherits and provider_patterns {"openai": "openai"}
  // resolves to ("langchain", none). A call containing "openai" then gives provider "openai" with
  // wrapper "langchain".
  auto [provider, wrapper] = calls.resolve_inheritance(winner->entry, call_string);
  // A fragment of the call naming the provider behind a framework makes the framework
  // the wrapper.
  if (std::optional<std::string> underlying =
          calls.check_provider_patterns(winner->entry, call_string);
      underlying && !underlying->empty()) {
    wrapper = std::move(provider);
    provider = std::move(*underlying);
  }
  LLMDetectionResult result;
  // The level is computed from the final provider before it is moved into the result.
  result.tracing_support = calls.get_tracing_support(winner->entry, provider);
  result.provider = std::move(provider);
  result.wrapper = std::move(wrapper);
  result.pattern_matched = winner->pattern.str();
  result.call_string = std::string(call_string);
  result.specificity = winner->score;
  result.category = entry.category;
  result.inherits_from = entry.inherits;
  result.aliases = entry.aliases;
  return result;
}

// Every pattern in registry order; a later one wins only with a higher score. The registry and
// each entry's patterns are walked as they stood when the scan began: the scores may come from
// Python code, which may change them meanwhile.
std::optional<PatternLoader::Candidate> PatternLoader::scan_patterns(std::string_view call_string,
                                                                     std::string_view call_lower,
                                                                     LoaderCalls& calls) const {
  const std::vector<std::shared_ptr<ProviderPattern>> entries = entries_;
  std::optional<Candidate> best;
  for (size_t e = 0; e < entries.size(); ++e) {
    const std::vector<lang::SharedText> patterns = entries[e]->patterns;
    for (const lang::SharedText& text : patterns) {
      const std::string_view pattern = text.str();
      const std::string pattern_lower = lang::text::lower(pattern);
      int64_t score;
      // Both sides are lower-cased, so the glob match ignores case and earns the full specificity.
      if (lang::fnmatchcase(call_lower, pattern_lower)) {
        score = calls.calculate_specificity(pattern, call_string);
      } else if (pattern.find_first_of("*?") == std::string_view::npos &&
                 (call_lower.find(pattern_lower) != std::string_view::npos ||
                  pattern_lower.find(call_lower) != std::string::npos)) {
        score = calls.calculate_specificity(pattern, call_string) - 100;
      } else {
        continue;
      }
      // The comparison is strict, so on a tie the earlier pattern in registry order keeps the win.
      if (!best || score > best->score) best = Candidate{e, entries[e], text, score};
    }
  }
  return best;
}

// Parents missing from the registry, and parents in any other category such as "safety", are
// ignored. The first provider parent becomes the provider. The wrapper is the first framework or
// agent parent, else the entry itself, and none when it equals the provider. For example, "ChatX"
// inheriting ["langchain", "openai"] gives ("openai", "langchain").
std::pair<std::string, std::optional<std::string>> PatternLoader::resolve_inheritance(
    const ProviderPattern& entry) const {
  if (entry.inherits.empty()) return {entry.name, std::nullopt};
  std::vector<std::string_view> providers;
  std::vector<std::string_view> frameworks;
  for (const std::string& parent_name : entry.inherits) {
    const std::shared_ptr<ProviderPattern> parent = this->entry(parent_name);
    if (!parent) continue;
    if (parent->category == "providers") {
      providers.push_back(parent_name);
    } else if (parent->category == "frameworks" || parent->category == "agents") {
      frameworks.push_back(parent_name);
    }
  }
  if (!providers.empty()) {
    std::string wrapper(frameworks.empty() ? std::string_view(entry.name) : frameworks.front());
    if (wrapper == providers.front()) return {std::string(providers.front()), std::nullopt};
    return {std::string(providers.front()), std::move(wrapper)};
  }
  if (!frameworks.empty()) return {entry.name, std::string(frameworks.front())};
  // No known parent: the first inherited name stands as the provider and the entry becomes the
  // wrapper.
  return {entry.inherits.front().str(), entry.name};
}

std::optional<std::string> PatternLoader::check_provider_patterns(
    const ProviderPattern& entry, std::string_view call_string) const {
  return provider_in_call(entry, lang::text::lower(call_string));
}

// The result is "full" when the resolved provider's entry or this entry is full. It is "partial"
// when some inherited parent is full. Otherwise the entry's own level is returned.
std::string PatternLoader::get_tracing_support(const ProviderPattern& entry,
                                               std::string_view resolved_provider) const {
  const auto full = [&](std::string_view name) {
    const std::shared_ptr<ProviderPattern> found = this->entry(name);
    return found && found->tracing_support == "full";
  };
  if (full(resolved_provider)) return "full";
  if (entry.tracing_support == "full") return "full";
  for (const std::string& parent_name : entry.inherits) {
    if (full(parent_name)) return "partial";
  }
  return entry.tracing_support.str();
}

}  // namespace kestrun::scanner::pattern_loader
