// Scored link candidates: which artifacts a node may be linked to, with the evidence for
// each, its score and whether the link would be hard or soft.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lang/value.h"
#include "lang/walks.h"
#include "scanner/core/merger/shared_name_candidates.h"

namespace kestrun::scanner::merger {

struct ArtifactIndices {
  lang::Value path_index;    // normalize_path text -> linkable artifacts
  lang::Value symbol_index;  // normalize_symbol text -> linkable artifacts
  lang::Value as_pair() const { return lang::Value::tuple({path_index, symbol_index}); }
};

// The two look-up tables over the linkable artifacts, in list order.
ArtifactIndices build_artifact_indices(const lang::Value& artifacts);

// The candidates of one node against the artifact list and the indices given. A node without
// index hits is compared with the linkable artifacts of a second walk over the list.
lang::Value link_candidates(const lang::Value& ast_node, const lang::Walks& artifacts,
                            const lang::Value& path_index, const lang::Value& symbol_index);

// What one merge shares between its nodes: the artifact map and, since the indices come from
// the same list, exact look-ups that find the artifacts able to yield a candidate. A candidate
// needs a symbol, function, section or hash agreement, so only those artifacts are scored: of
// every linkable one for a node without path or reference hits, and of the node's path hits
// when they are many (a file with thousands of artifacts and nodes would otherwise cost their
// product). A reference that gathers many artifacts is answered by SharedNameCandidates.
// Results equal link_candidates'.
class MergeCandidateFinder {
 public:
  MergeCandidateFinder(const lang::Value& artifacts, const ArtifactIndices& indices);
  // The links choose_best_links keeps of the node's candidates.
  lang::Value best_links_for(const lang::Value& ast_node) const;

 private:
  using Positions = std::vector<size_t>;
  Positions positions_for(const lang::Value& ast_node) const;
  std::vector<const Positions*> agreeing_lists(const lang::Value& ast_node) const;
  Positions agreeing_path_hits(const lang::Value& ast_node, const lang::Value& path_hits_of_file,
                               const lang::Value& path_hits_of_repo_path) const;
  const std::unordered_set<size_t>& hit_positions(const lang::Value& hits) const;
  const SharedNameCandidates& shared_name_candidates(const lang::Value& ast_node,
                                                     const lang::Value& reference_hits) const;
  void index_hashes(const lang::Value& artifact, size_t position);
  void index_sections(const lang::Value& artifact, size_t position);
  void index_function(const lang::Value& artifact, size_t position);

  lang::List artifacts_;
  const ArtifactIndices& indices_;
  std::unordered_map<std::string, size_t> position_by_id_;
  // The linkable artifacts by what can agree with a node: hash prefix, a section their
  // Markdown file references, and their function context.
  std::unordered_map<std::string, Positions> by_hash_prefix_;
  std::unordered_map<std::string, Positions> by_section_;
  std::unordered_map<std::string, Positions> by_function_;
  // Per index list met so far: the positions link_candidates would score for its artifacts.
  mutable std::unordered_map<const void*, std::unordered_set<size_t>> hit_positions_;
  // Per reference list and exact reference met so far.
  mutable std::unordered_map<std::string, std::unique_ptr<SharedNameCandidates>> shared_names_;
};

}  // namespace kestrun::scanner::merger
