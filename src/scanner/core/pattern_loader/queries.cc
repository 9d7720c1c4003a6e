// Read-only questions a finished loader answers besides matching.
#include "lang/text.h"
#include "scanner/core/pattern_loader/pattern_loader.h"

namespace kestrun::scanner::pattern_loader {

// Looks up the exact key first, then the alias map by lower-cased name. A missing or falsy alias
// value gives nullptr.
std::shared_ptr<ProviderPattern> PatternLoader::get_provider(std::string_view name) const {
  if (auto found = entry(name)) return found;
  const lang::Value* canonical = alias_map_.as_dict().find(lang::text::lower(name));
  if (!canonical || !*canonical) return nullptr;
  return entry(canonical->as_str());
}

// Returns keys, which may differ from entry names, in registry order. An empty category selects
// every entry.
std::vector<std::string> PatternLoader::list_providers(std::string_view category) const {
  std::vector<std::string> names;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (category.empty() || entries_[i]->category == category) names.push_back(keys_[i]);
  }
  return names;
}

std::vector<std::string> PatternLoader::get_tracing_supported_providers() const {
  std::vector<std::string> names;
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Compared exactly, so a level such as "Full" is not counted.
    if (entries_[i]->tracing_support == "full") names.push_back(keys_[i]);
  }
  return names;
}

lang::Value PatternLoader::get_stats() const {
  lang::Value by_category = lang::Value::dict();
  lang::Value by_tracing = lang::Value::dict();
  // The three known levels are preset to zero, so they appear first even with no entries.
  for (const char* level : {"full", "partial", "manual"}) by_tracing.as_dict().set(level, 0);
  int64_t total_patterns = 0;
  const auto count = [](lang::Value& counters, const std::string& key) {
    // A key seen for the first time reads as none, which the next line turns into 1.
    lang::Value& counter = counters[key];
    counter = counter.is_none() ? 1 : counter.as_int() + 1;
  };
  for (const auto& e : entries_) {
    count(by_category, e->category);
    // A level outside the three gets a counter of its own after them.
    count(by_tracing, e->tracing_support);
    total_patterns += static_cast<int64_t>(e->patterns.size());
  }
  lang::Value stats = lang::Value::dict();
  lang::Dict& fields = stats.as_dict();
  fields.set("version", version_);
  fields.set("sources", lang::Value::list({loaded_sources_.begin(), loaded_sources_.end()}));
  fields.set("total_providers", static_cast<int64_t>(entries_.size()));
  fields.set("by_category", by_category);
  fields.set("by_tracing", by_tracing);
  fields.set("total_patterns", total_patterns);
  return stats;
}

}  // namespace kestrun::scanner::pattern_loader
