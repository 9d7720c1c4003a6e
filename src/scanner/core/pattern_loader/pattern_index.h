// The registry's patterns arranged so that a call name is tested only against the patterns
// it could match. Its answer is the one a scan of every pattern in registry order gives,
// ties included: the highest score, and among equal scores the earliest pattern.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/fnmatch.h"
#include "scanner/core/pattern_loader/provider_pattern.h"

namespace kestrun::scanner::pattern_loader {

class PatternIndex {
 public:
  struct Winner {
    size_t entry;    // position in the registry
    size_t pattern;  // position in the entry's patterns
    int64_t score;
  };

  explicit PatternIndex(const std::vector<std::shared_ptr<ProviderPattern>>& entries);

  // `call_lower` is `call_string` lower-cased.
  std::optional<Winner> best_match(std::string_view call_string, std::string_view call_lower) const;

 private:
  // One pattern of one entry; slots are numbered in registry order.
  struct Slot {
    size_t entry;
    size_t pattern;
    std::string original;
    std::string lower;
    int64_t base_score;
    bool substring_eligible;  // neither "*" nor "?": may also match as a substring
    std::unique_ptr<lang::FnmatchPattern> wildcard;  // null: the wildcard test is equality
  };
  struct TrieNode {
    std::vector<std::pair<unsigned char, uint32_t>> children;
    std::vector<uint32_t> slots;  // the slots whose key ends here
  };
  // A suffix, at a character start, of one distinct substring-eligible pattern text.
  struct Suffix {
    uint32_t text;
    uint32_t offset;
  };

  void add_key(std::string_view key, uint32_t slot);
  std::string_view suffix_text(const Suffix& suffix) const;
  void collect_contained(std::string_view call_lower, std::vector<uint32_t>& out) const;
  void collect_containing(std::string_view call_lower, std::vector<uint32_t>& out) const;
  std::optional<int64_t> score(const Slot& slot, std::string_view head,
                               std::string_view call_lower) const;

  std::vector<Slot> slots_;
  // Keys are the lower-cased texts of substring-eligible patterns, which a call must contain
  // to match them as a substring, and the longest literal run of every other pattern, which
  // any name its wildcards match contains.
  std::vector<TrieNode> trie_;
  std::array<uint32_t, 256> root_children_{};
  std::vector<uint32_t> always_;  // slots with an empty key: tested for every call
  // Distinct substring-eligible texts and their slots, and their suffixes in text order:
  // the patterns that contain a call name.
  std::vector<std::string> texts_;
  std::vector<std::vector<uint32_t>> text_slots_;
  std::vector<Suffix> suffixes_;
};

}  // namespace kestrun::scanner::pattern_loader
