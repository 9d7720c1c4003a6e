// One catalogue entry: the call-name patterns of a provider, framework, agent or safety
// library, with its tracing level, aliases, parents and provider fragments.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lang/shared_text.h"

namespace kestrun::scanner::pattern_loader {

// Texts are shared: a catalogue that names one long text many times holds it once.
struct ProviderPattern {
  std::string name = {};
  std::vector<lang::SharedText> patterns = {};
  std::string category = {};
  lang::SharedText tracing_support = "manual";
  std::vector<lang::SharedText> aliases = {};
  std::vector<lang::SharedText> inherits = {};
  // Fragment of a call name to the underlying provider, in insertion order.
  std::vector<std::pair<lang::SharedText, lang::SharedText>> provider_patterns = {};

  bool operator==(const ProviderPattern&) const = default;
};

// The record's text as a Python dataclass shows it.
std::string repr(const ProviderPattern& entry);

// Entries are shared with callers who may edit them; every edit bumps this counter so that
// indexes built over entries know when to rebuild.
void note_entry_edited();
uint64_t entry_edit_count();

}  // namespace kestrun::scanner::pattern_loader
