/*
 * Keeps a process-wide count of entry edits and renders an entry as a dataclass-style repr. The
 * repr turns shared texts into plain strings and provider fragments into a dict.
 */
#include "scanner/core/pattern_loader/provider_pattern.h"

#include <atomic>

#include "scanner/core/pattern_loader/record_repr.h"

namespace kestrun::scanner::pattern_loader {

namespace {
// Relaxed atomics make the counter race-free across threads but order no other memory.
std::atomic<uint64_t> g_entry_edits{0};
}

void note_entry_edited() { g_entry_edits.fetch_add(1, std::memory_order_relaxed); }
uint64_t entry_edit_count() { return g_entry_edits.load(std::memory_order_relaxed); }

std::string repr(const ProviderPattern& entry) {
  lang::Value fragments = lang::Value::dict();
  // The fragment pairs become a dict keyed by fragment, with the provider text as each value.
  for (const auto& [fragment, provider] : entry.provider_patterns) {
    fragments.as_dict().set(fragment, provider.str());
  }
  return record_repr("ProviderPattern", {{"name", entry.name},
                                         {"patterns", text_list(entry.patterns)},
                                         {"category", entry.category},
                                         {"tracing_support", entry.tracing_support.str()},
                                         {"aliases", text_list(entry.aliases)},
                                         {"inherits", text_list(entry.inherits)},
                                         {"provider_patterns", fragments}});
}

}  // namespace kestrun::scanner::pattern_loader
