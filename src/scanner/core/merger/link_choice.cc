/*
 * Picks which of a node's candidate links survive. choose_best_links drops every candidate whose
 * confidence is neither "hard" nor "soft" backed by justifying evidence. It turns each remaining
 * one into a RankedCandidate holding a five-number key. chosen_positions then returns either the
 * single best hard candidate or, when there is none, up to three justified soft ones, best first.
 * Those positions index back into the kept link objects.
 */
#include "scanner/core/merger/link_choice.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "lang/errors.h"
#include "lang/int_arithmetic.h"
#include "scanner/core/merger/record_reads.h"

namespace kestrun::scanner::merger {

using lang::Value;

namespace {

// Soft candidates are cut to this many after sorting, so only the best three are kept.
constexpr size_t kMaxSoftLinks = 3;
constexpr std::array<std::string_view, 3> kSoftJustifications = {
    "normalized_hash_equal", "template_normalized_hash_equal", "section_match"};

// True when any evidence entry has a string type in kSoftJustifications; entries with non-string
// types are skipped, not rejected.
bool has_soft_justification(const Value& link) {
  for (const Value& entry : items_of(item(link, "evidence"))) {
    const Value type = item(entry, "type");
    if (type.is_str() && justifies_soft_link(type.as_str())) return true;
  }
  return false;
}

// A ranking field as the number its negation gives; anything else fails as `-x` would.
double rank_number(const Value& value) {
  // A value float_of_number rejects raises a TypeError worded like Python's unary minus, so one
  // bad ranking field aborts the whole choice.
  if (const std::optional<double> number = lang::float_of_number(value)) return *number;
  throw lang::PyError(lang::PyErrorKind::TypeError, std::string("bad operand type for unary -: '") +
                                                        lang::type_name(value) + "'");
}

// Key order is symbol, function, hash, score, path depth; the earliest field that differs decides.
RankedCandidate ranked(const Value& candidate, bool hard) {
  return {{rank_number(item(candidate, "has_symbol_match")),
           rank_number(item(candidate, "has_function_match")),
           rank_number(item(candidate, "has_hash_match")), rank_number(item(candidate, "score")),
           rank_number(item(candidate, "path_depth"))},
          hard,
          !hard};  // only justified soft candidates are ranked
}

}  // namespace

bool justifies_soft_link(std::string_view evidence_type) {
  return std::find(kSoftJustifications.begin(), kSoftJustifications.end(), evidence_type) !=
         kSoftJustifications.end();
}

std::vector<size_t> chosen_positions(const std::vector<RankedCandidate>& candidates) {
  std::vector<size_t> hard, soft;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].hard) {
      hard.push_back(i);
    } else if (candidates[i].soft_justified) {
      soft.push_back(i);
    }
  }
  // std::array's > is lexicographic, so (1,0,1,4,2) beats (1,0,0,9,9) on the third field before
  // score is looked at.
  const auto better = [&](size_t a, size_t b) { return candidates[a].key > candidates[b].key; };
  // min_element with `better` as its ordering returns the first best key, so among equal hard keys
  // the earliest wins. Any hard candidate shuts out every soft one.
  if (!hard.empty()) return {*std::min_element(hard.begin(), hard.end(), better)};
  // The stable sort keeps arrival order among equal soft keys, matching the header's tie rule.
  std::stable_sort(soft.begin(), soft.end(), better);
  if (soft.size() > kMaxSoftLinks) soft.resize(kMaxSoftLinks);
  return soft;
}

Value choose_best_links(const Value& candidates) {
  std::vector<RankedCandidate> ranks;
  std::vector<Value> links;
  for (const Value& candidate : items_of(candidates)) {
    const Value link = item(candidate, "link");
    const Value confidence = item(link, "link_confidence");
    const bool hard = confidence == Value("hard");
    // A soft link without justifying evidence, or any other confidence value, is skipped before
    // ranking, so ranks and links stay the same length and aligned.
    if (!hard && !(confidence == Value("soft") && has_soft_justification(link))) continue;
    ranks.push_back(ranked(candidate, hard));
    links.push_back(link);
  }
  Value chosen = Value::list();
  for (size_t position : chosen_positions(ranks)) chosen.append(links[position]);
  return chosen;
}

}  // namespace kestrun::scanner::merger
