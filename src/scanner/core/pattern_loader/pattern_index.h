// The registry's patterns arranged so that a call name is tested only against the patterns
// it could match. Its answer is the one a scan of every pattern in registry order gives,
// ties included: the highest score, and among equal scores the earliest pattern. Finding the
// candidates costs time linear in the call name and the patterns it touches.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/fnmatch.h"
#include "lang/key_automaton.h"
#include "scanner/core/pattern_loader/containing_texts.h"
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
  // One distinct pattern text, at its first place in registry order: a later copy of the same
  // text scores the same and so never wins the tie. Slots are numbered in registry order.
  struct Slot {
    size_t entry;
    size_t pattern;
    uint32_t original;  // in texts_
    uint32_t lower;     // in texts_
    int64_t base_score;
    bool substring_eligible;  // neither "*" nor "?": may also match as a substring
    std::unique_ptr<lang::FnmatchPattern> wildcard;  // null: the wildcard test is equality
  };
  struct Candidate {
    uint32_t slot;
    bool substring;  // the pattern's text is in the call or the call in it
  };

  std::vector<Candidate> candidates(std::string_view call_lower) const;
  std::optional<int64_t> score(const Candidate& candidate, std::string_view head,
                               std::string_view call_lower) const;

  std::vector<Slot> slots_;
  // Distinct texts (patterns and their lower-cased forms), so repeats cost their size once.
  std::vector<lang::SharedText> texts_;
  // Tags are slot * 2 + 1 for a substring-eligible pattern's lower-cased text, which a call
  // must contain to match it as a substring, and slot * 2 for the longest literal run of a
  // wildcard pattern, which any name its wildcards match contains.
  lang::KeyAutomaton keys_;
  // The distinct lower-cased texts of substring-eligible patterns and their slots: the
  // patterns that contain a call name.
  std::unique_ptr<ContainingTexts> eligible_texts_;
  std::vector<std::vector<uint32_t>> eligible_text_slots_;
};

}  // namespace kestrun::scanner::pattern_loader
