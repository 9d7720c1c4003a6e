// The catalogue that stands in for every YAML source when PyYAML is missing.
#include "scanner/core/pattern_loader/pattern_loader.h"

namespace kestrun::scanner::pattern_loader {

namespace {

// One row of the built-in table: the section it goes in, the entry name, its patterns and its
// tracing level. The views point at literals, so the static table stays valid.
struct FallbackEntry {
  std::string_view category;
  std::string_view name;
  std::vector<std::string_view> patterns;
  std::string_view tracing;
};

// Builds a document shaped like a YAML catalogue: one mapping per category, and under it each name
// maps to a "patterns" list and a "tracing" text.
lang::Value fallback_document() {
  // A static table, so it is built once and reused on every fallback load.
  static const std::vector<FallbackEntry> kTable = {
      {"providers", "openai", {"openai.*", "OpenAI", "AsyncOpenAI"}, "full"},
      {"providers", "anthropic", {"anthropic.*", "Anthropic"}, "full"},
      {"providers", "google", {"google.generativeai*", "GenerativeModel"}, "manual"},
      {"providers", "ollama", {"ollama.*"}, "full"},
      {"providers", "cohere", {"cohere.*", "ChatCohere"}, "manual"},
      {"frameworks", "langchain", {"langchain.*", "langchain_*.*"}, "full"},
      {"frameworks", "llama_index", {"llama_index.*"}, "manual"},
      {"agents", "agno", {"agno.*", "OpenAIChat", "OllamaChat"}, "full"},
      {"agents", "crewai", {"crewai.*"}, "manual"},
      {"agents", "autogen", {"autogen.*", "ConversableAgent"}, "manual"},
  };
  lang::Value document = lang::Value::dict();
  for (const FallbackEntry& row : kTable) {
    lang::Value& section = document[row.category];
    // On the first row of a category the section is still none, so it becomes a dict here; later
    // rows add to that dict.
    if (section.is_none()) section = lang::Value::dict();
    lang::Value entry = lang::Value::dict();
    entry.as_dict().set("patterns", lang::Value::list({row.patterns.begin(), row.patterns.end()}));
    entry.as_dict().set("tracing", row.tracing);
    section.as_dict().set(row.name, entry);
  }
  return document;
}

}  // namespace

// Runs once for each YAML source that is attempted. A repeated run only extends names that already
// exist, dropping repeats, so the patterns stay the same. Each run still appends another
// "fallback:hardcoded" source.
void PatternLoader::load_fallback_patterns(LoaderCalls& calls) {
  calls.merge_patterns(*lang::value_document(fallback_document()), "fallback", "fallback");
  calls.add_loaded_source("fallback:hardcoded");
}

}  // namespace kestrun::scanner::pattern_loader
