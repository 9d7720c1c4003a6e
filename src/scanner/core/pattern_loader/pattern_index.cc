/*
 * Builds one slot per distinct pattern text, each holding its base score, its lower-cased form
 * and, for a pattern with "*", "?" or "[", a compiled fnmatch matcher. Two lookups find
 * candidates: a key automaton holding tagged keys the call must contain, and a ContainingTexts set
 * of eligible lower-cased texts that lie inside the call. best_match merges both into one
 * candidate per slot, scores each and keeps the highest score, the earliest slot on a tie.
 */
#include "scanner/core/pattern_loader/pattern_index.h"

#include <algorithm>
#include <unordered_map>

#include "lang/text.h"
#include "scanner/core/pattern_loader/specificity.h"

namespace kestrun::scanner::pattern_loader {

namespace {

// Keeps the first of equally long runs, and gives an empty view when `runs` is empty.
std::string_view longest(const std::vector<std::string>& runs) {
  std::string_view best;
  for (const std::string& run : runs) {
    if (run.size() > best.size()) best = run;
  }
  return best;
}

}  // namespace

PatternIndex::PatternIndex(const std::vector<std::shared_ptr<ProviderPattern>>& entries) {
  lang::TextNumbering originals;
  lang::TextNumbering texts;
  const auto id_of = [&](const lang::SharedText& text) {
    const auto [id, added] = texts.number(text);
    if (added) texts_.push_back(text);
    return id;
  };
  std::unordered_map<uint32_t, uint32_t> eligible_of_text;
  std::vector<std::string> eligible;
  for (size_t e = 0; e < entries.size(); ++e) {
    const std::vector<lang::SharedText>& patterns = entries[e]->patterns;
    for (size_t p = 0; p < patterns.size(); ++p) {
      const lang::SharedText& original = patterns[p];
      // Only the first occurrence of an exact text gets a slot; `texts` and `originals` are
      // separate numberings.
      if (!originals.number(original).second) continue;
      const std::string& text = original.str();
      lang::SharedText lower(lang::text::lower(text));
      Slot slot{e,
                p,
                id_of(original),
                0,
                pattern_specificity(text),
                text.find_first_of("*?") == std::string::npos,
                nullptr};
      // A text with "[" but no "*" or "?" gets a matcher for the whole-name test and still takes
      // the substring route below.
      if (!slot.substring_eligible || lower.str().find('[') != std::string::npos) {
        slot.wildcard = std::make_unique<lang::FnmatchPattern>(lower.str());
        // Even tag: any name the wildcard matches contains this run, so the call must contain it
        // for the slot to be a candidate.
        keys_.add(longest(lang::fnmatch_literal_runs(lower.str())),
                  static_cast<uint32_t>(slots_.size()) * 2);
      }
      slot.lower = id_of(lower);
      const auto id = static_cast<uint32_t>(slots_.size());
      if (slot.substring_eligible) {
        keys_.add(texts_[slot.lower].str(), id * 2 + 1);
        // Eligible slots that share a lower-cased text share one ContainingTexts entry. For
        // example, "A" and "a" both file their slots, in registry order, under entry 0.
        const auto [found, added] = eligible_of_text.emplace(slot.lower, eligible.size());
        if (added) {
          eligible.push_back(texts_[slot.lower].str());
          eligible_text_slots_.emplace_back();
        }
        eligible_text_slots_[found->second].push_back(id);
      }
      slots_.push_back(std::move(slot));
    }
  }
  keys_.finish();
  eligible_texts_ = std::make_unique<ContainingTexts>(std::move(eligible));
}

// Tags sort by slot, and slot*2 comes before slot*2+1. So tags 6 and 7 merge into the single
// candidate {3, substring=true}.
std::vector<PatternIndex::Candidate> PatternIndex::candidates(std::string_view call_lower) const {
  std::vector<uint32_t> tags;
  keys_.found(call_lower, tags);
  std::vector<uint32_t> texts;
  eligible_texts_->containing(call_lower, texts);
  for (uint32_t text : texts) {
    for (uint32_t slot : eligible_text_slots_[text]) tags.push_back(slot * 2 + 1);
  }
  // Registry order, one candidate per slot; a substring tag sorts after the plain one.
  std::sort(tags.begin(), tags.end());
  std::vector<Candidate> out;
  for (uint32_t tag : tags) {
    const uint32_t slot = tag / 2;
    if (!out.empty() && out.back().slot == slot) {
      out.back().substring |= (tag & 1) != 0;
    } else {
      out.push_back({slot, (tag & 1) != 0});
    }
  }
  return out;
}

// A whole-name match scores base plus head bonus. Otherwise only a substring candidate scores, 100
// less. With base 1160 and bonus 200, a whole match gives 1360 and a substring match gives 1260.
std::optional<int64_t> PatternIndex::score(const Candidate& candidate, std::string_view head,
                                           std::string_view call_lower) const {
  const Slot& slot = slots_[candidate.slot];
  const std::string& original = texts_[slot.original].str();
  const bool whole =
      slot.wildcard ? slot.wildcard->match(call_lower) : texts_[slot.lower] == call_lower;
  if (whole) return slot.base_score + head_bonus(original, head);
  if (!candidate.substring) return std::nullopt;
  return slot.base_score + head_bonus(original, head) - 100;
}

std::optional<PatternIndex::Winner> PatternIndex::best_match(std::string_view call_string,
                                                             std::string_view call_lower) const {
  // The head comes from the call as written, since head_bonus compares letter case.
  const std::string_view head = call_head(call_string);
  std::optional<Winner> best;
  for (const Candidate& candidate : candidates(call_lower)) {  // registry order: the earliest
                                                               // keeps a tie
    const std::optional<int64_t> points = score(candidate, head, call_lower);
    // Strict ">" keeps the earliest candidate when scores are equal.
    if (points && (!best || *points > best->score)) {
      const Slot& slot = slots_[candidate.slot];
      best = Winner{slot.entry, slot.pattern, *points};
    }
  }
  return best;
}

}  // namespace kestrun::scanner::pattern_loader
