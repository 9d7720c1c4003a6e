// The links a node keeps from its candidates: the best hard one, or else up to three soft
// ones whose evidence justifies a soft link.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "lang/value.h"

namespace kestrun::scanner::merger {

// One candidate as the choice sees it.
struct RankedCandidate {
  // Symbol, function and hash matches, the score, the path depth: larger is better in each.
  std::array<double, 5> key;
  bool hard;
  bool soft_justified;  // read for soft candidates only
};

// Whether evidence of this type lets a soft link be kept.
bool justifies_soft_link(std::string_view evidence_type);

// The positions in `candidates` (in arrival order) of the ones kept, best first; among equal
// keys the earlier one wins.
std::vector<size_t> chosen_positions(const std::vector<RankedCandidate>& candidates);

// The chosen candidates' own link objects, best first.
lang::Value choose_best_links(const lang::Value& candidates);

}  // namespace kestrun::scanner::merger
