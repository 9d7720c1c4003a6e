#include "scanner/core/pattern_loader/pattern_index.h"

#include <algorithm>
#include <unordered_map>

#include "lang/text.h"
#include "scanner/core/pattern_loader/specificity.h"

namespace kestrun::scanner::pattern_loader {

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string_view longest(const std::vector<std::string>& runs) {
  std::string_view best;
  for (const std::string& run : runs) {
    if (run.size() > best.size()) best = run;
  }
  return best;
}

}  // namespace

PatternIndex::PatternIndex(const std::vector<std::shared_ptr<ProviderPattern>>& entries) {
  trie_.emplace_back();  // the root; no child is ever node 0
  std::unordered_map<std::string, uint32_t> text_ids;
  for (size_t e = 0; e < entries.size(); ++e) {
    const std::vector<std::string>& patterns = entries[e]->patterns;
    for (size_t p = 0; p < patterns.size(); ++p) {
      const std::string& original = patterns[p];
      Slot slot{e,
                p,
                original,
                lang::text::lower(original),
                pattern_specificity(original),
                original.find_first_of("*?") == std::string::npos,
                nullptr};
      if (!slot.substring_eligible || slot.lower.find('[') != std::string::npos) {
        slot.wildcard = std::make_unique<lang::FnmatchPattern>(slot.lower);
      }
      const auto id = static_cast<uint32_t>(slots_.size());
      if (slot.substring_eligible) {
        add_key(slot.lower, id);
        const auto [text, added] = text_ids.emplace(slot.lower, texts_.size());
        if (added) {
          texts_.push_back(slot.lower);
          text_slots_.emplace_back();
        }
        text_slots_[text->second].push_back(id);
      }
      if (slot.wildcard) add_key(longest(lang::fnmatch_literal_runs(slot.lower)), id);
      slots_.push_back(std::move(slot));
    }
  }
  for (size_t t = 0; t < texts_.size(); ++t) {
    for (size_t offset = 0; offset < texts_[t].size(); ++offset) {
      if (!is_continuation_byte(texts_[t][offset])) {
        suffixes_.push_back({static_cast<uint32_t>(t), static_cast<uint32_t>(offset)});
      }
    }
  }
  std::sort(suffixes_.begin(), suffixes_.end(),
            [&](const Suffix& a, const Suffix& b) { return suffix_text(a) < suffix_text(b); });
}

void PatternIndex::add_key(std::string_view key, uint32_t slot) {
  if (key.empty()) {
    always_.push_back(slot);
    return;
  }
  const auto child_of = [&](uint32_t node, unsigned char byte) -> uint32_t {
    if (node == 0) return root_children_[byte];
    for (const auto& [b, child] : trie_[node].children) {
      if (b == byte) return child;
    }
    return 0;
  };
  uint32_t node = 0;
  for (char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    uint32_t next = child_of(node, byte);
    if (next == 0) {
      next = static_cast<uint32_t>(trie_.size());
      trie_.emplace_back();
      if (node == 0) {
        root_children_[byte] = next;
      } else {
        trie_[node].children.emplace_back(byte, next);
      }
    }
    node = next;
  }
  trie_[node].slots.push_back(slot);
}

std::string_view PatternIndex::suffix_text(const Suffix& suffix) const {
  return std::string_view(texts_[suffix.text]).substr(suffix.offset);
}

// Slots whose key occurs in the call: every start position walks the trie as far as the
// call's bytes allow.
void PatternIndex::collect_contained(std::string_view call_lower,
                                     std::vector<uint32_t>& out) const {
  const size_t n = call_lower.size();
  for (size_t start = 0; start < n; ++start) {
    uint32_t node = root_children_[static_cast<unsigned char>(call_lower[start])];
    size_t next = start + 1;
    while (node != 0) {
      const TrieNode& here = trie_[node];
      out.insert(out.end(), here.slots.begin(), here.slots.end());
      if (next == n) break;
      const auto byte = static_cast<unsigned char>(call_lower[next++]);
      uint32_t child = 0;
      for (const auto& [b, c] : here.children) {
        if (b == byte) {
          child = c;
          break;
        }
      }
      node = child;
    }
  }
}

// Substring-eligible slots whose text contains the call: the suffixes that begin with it.
void PatternIndex::collect_containing(std::string_view call_lower,
                                      std::vector<uint32_t>& out) const {
  auto it = std::lower_bound(
      suffixes_.begin(), suffixes_.end(), call_lower,
      [&](const Suffix& suffix, std::string_view call) { return suffix_text(suffix) < call; });
  for (; it != suffixes_.end() && suffix_text(*it).starts_with(call_lower); ++it) {
    const std::vector<uint32_t>& owners = text_slots_[it->text];
    out.insert(out.end(), owners.begin(), owners.end());
  }
}

std::optional<int64_t> PatternIndex::score(const Slot& slot, std::string_view head,
                                           std::string_view call_lower) const {
  const bool whole = slot.wildcard ? slot.wildcard->match(call_lower) : slot.lower == call_lower;
  if (whole) return slot.base_score + head_bonus(slot.original, head);
  if (!slot.substring_eligible) return std::nullopt;
  const std::string_view lower = slot.lower;
  if (call_lower.find(lower) == std::string_view::npos &&
      lower.find(call_lower) == std::string_view::npos) {
    return std::nullopt;
  }
  return slot.base_score + head_bonus(slot.original, head) - 100;
}

std::optional<PatternIndex::Winner> PatternIndex::best_match(std::string_view call_string,
                                                             std::string_view call_lower) const {
  std::vector<uint32_t> candidates(always_);
  collect_contained(call_lower, candidates);
  collect_containing(call_lower, candidates);
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  const std::string_view head = call_head(call_string);
  std::optional<Winner> best;
  for (uint32_t id : candidates) {  // registry order, so the earliest keeps a tie
    const Slot& slot = slots_[id];
    const std::optional<int64_t> candidate = score(slot, head, call_lower);
    if (candidate && (!best || *candidate > best->score)) {
      best = Winner{slot.entry, slot.pattern, *candidate};
    }
  }
  return best;
}

}  // namespace kestrun::scanner::pattern_loader
