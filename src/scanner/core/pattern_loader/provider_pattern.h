// One catalogue entry: the call-name patterns of a provider, framework, agent or safety
// library, with its tracing level, aliases, parents and provider fragments.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrun::scanner::pattern_loader {

struct ProviderPattern {
  std::string name = {};
  std::vector<std::string> patterns = {};
  std::string category = {};
  std::string tracing_support = "manual";
  std::vector<std::string> aliases = {};
  std::vector<std::string> inherits = {};
  // Fragment of a call name to the underlying provider, in insertion order.
  std::vector<std::pair<std::string, std::string>> provider_patterns = {};

  bool operator==(const ProviderPattern&) const = default;
};

// The record's text as a Python dataclass shows it.
std::string repr(const ProviderPattern& entry);

// Entries are shared with callers who may edit them; every edit bumps this counter so that
// indexes built over entries know when to rebuild.
void note_entry_edited();
uint64_t entry_edit_count();

}  // namespace kestrun::scanner::pattern_loader
