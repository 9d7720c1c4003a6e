// Scored link candidates: which artifacts a node may be linked to, with the evidence for
// each, its score and whether the link would be hard or soft.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lang/value.h"

namespace kestrun::scanner::merger {

struct ArtifactIndices {
  lang::Value path_index;    // normalize_path text -> linkable artifacts
  lang::Value symbol_index;  // normalize_symbol text -> linkable artifacts
  lang::Value as_pair() const { return lang::Value::tuple({path_index, symbol_index}); }
};

// The two look-up tables over the linkable artifacts, in list order.
ArtifactIndices build_artifact_indices(const lang::Value& artifacts);

// The candidates of one node against the artifact list and the indices given.
lang::Value link_candidates(const lang::Value& ast_node, const lang::Value& artifacts,
                            const lang::Value& path_index, const lang::Value& symbol_index);

// What one merge shares between its nodes: the artifact map and, since the indices come from
// the same list, exact look-ups that stand in for the scan of every linkable artifact that a
// node without path or reference hits would otherwise need. Results equal link_candidates'.
class MergeCandidateFinder {
 public:
  MergeCandidateFinder(const lang::Value& artifacts, const ArtifactIndices& indices);
  lang::Value candidates_for(const lang::Value& ast_node) const;

 private:
  std::vector<size_t> fallback_positions(const lang::Value& ast_node) const;
  void index_hashes(const lang::Value& artifact, size_t position);
  void index_sections(const lang::Value& artifact, size_t position);

  lang::List artifacts_;
  const ArtifactIndices& indices_;
  std::unordered_map<std::string, size_t> position_by_id_;
  // Only the artifacts that can yield a candidate for a node that no index finds: those whose
  // hash prefix agrees with the node's, and Markdown files whose referenced sections name it.
  std::unordered_map<std::string, std::vector<size_t>> by_hash_prefix_;
  std::unordered_map<std::string, std::vector<size_t>> by_section_;
};

}  // namespace kestrun::scanner::merger
