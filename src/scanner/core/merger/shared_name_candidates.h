// The best link a node can find among the artifacts that its prompt reference gathers from
// other files. A name that thousands of files define (every agent's SYSTEM_PROMPT) gathers
// thousands of artifacts for each of the thousands of nodes that use it; scoring every pair
// costs their product, while the one best of them is found through a few look-ups.
//
// Why the look-ups find exactly the best: an artifact whose repository path is none of the
// node's can never match the node's path fully, and then the rules' outcome depends on the
// artifact through what the node's reference alone decides (symbol and section matches), on
// whether its repository path is empty, on its path depth, and on equalities with the node's
// values: a function context, a hash of each kind, a file name. The ranking key and the
// hardness only grow when one more of those equalities holds, or a full path match. So each
// artifact is filed under every "profile" (which equalities to require, with what the
// reference decides), and each profile keeps its best artifact (deepest path, then first in
// the list); the best candidate is the best of the hard profiles' best artifacts. Any artifact
// is filed under its exact profile, so none is missed, and one found through a weaker profile
// ranks at least as high as that profile claims. Artifacts on the node's own paths are scored
// by the caller, at their true rank, so one of them heading a profile hides only artifacts
// that rank below it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lang/value.h"

namespace kestrun::scanner::merger {

class SharedNameCandidates {
 public:
  // `gathered` is the symbol index's list for the reference of `ast_node`; `position_by_id`
  // gives the position of the artifact a link to an id is scored against.
  SharedNameCandidates(const lang::List& artifacts, const lang::Value& gathered,
                       const std::unordered_map<std::string, size_t>& position_by_id,
                       const lang::Value& ast_node);

  // The gathered positions whose rules the look-ups cannot tell: artifacts on one of the node's
  // paths, and those scored in place of another artifact with the same id or holding values
  // of unexpected kinds. The caller scores these one by one.
  void add_scored_one_by_one(const lang::Value& ast_node, std::vector<size_t>& positions) const;

  // The position of the best hard candidate among the other gathered artifacts, as
  // choose_best_links ranks them, the earliest on ties.
  std::optional<size_t> best_of_the_rest(const lang::Value& ast_node) const;

  // Kinds of hash agreement, strongest first; 0 is none.
  static constexpr size_t kHashKinds = 3;

 private:
  struct Member {
    size_t position;
    int64_t depth;
  };
  static constexpr size_t kProfiles = 8 * 2 * (kHashKinds + 1) * 2;

  std::vector<size_t> one_by_one_;
  std::unordered_map<std::string, size_t> path_numbers_;
  std::vector<std::vector<size_t>> positions_by_path_;
  std::vector<Member> members_;  // deeper path first, then list order
  // Per profile: the values its equalities require -> its first member.
  std::array<std::unordered_map<std::string, size_t>, kProfiles> first_by_profile_;
};

}  // namespace kestrun::scanner::merger
