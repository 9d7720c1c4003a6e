#include "scanner/core/merger/link_candidates.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "host/interrupt.h"
#include "lang/dynamic_access.h"
#include "lang/text.h"
#include "scanner/core/merger/evidence_weights.h"
#include "scanner/core/merger/link_choice.h"
#include "scanner/core/merger/matchers.h"
#include "scanner/core/merger/paths.h"
#include "scanner/core/merger/record_reads.h"
#include "scanner/core/merger/shared_name_candidates.h"

namespace kestrun::scanner::merger {

using lang::Value;

namespace {

// Up to this many index hits a node's candidates are scored one by one; beyond it only the
// hits that agree with the node on something are.
constexpr size_t kScoredWithoutLookup = 64;

void append_to(Value& index, const std::string& key, const Value& artifact) {
  Value& list = index.as_dict()[key];
  if (list.is_none()) list = Value::list();
  list.append(artifact);
}

Value evidence(std::string_view type, Value value) {
  Value entry = Value::dict();
  entry.as_dict().set("type", type);
  entry.as_dict().set("value", std::move(value));
  return entry;
}

Value path_evidence(std::string_view type, const Value& ast_path, const Value& git_path) {
  Value entry = evidence(type, true);
  entry.as_dict().set("ast", norm_repo_path(ast_path));
  entry.as_dict().set("git", norm_repo_path(git_path));
  return entry;
}

struct HashEvidence {
  std::string_view name;
  int64_t weight;
};

// The one hash agreement a candidate is credited with: the template one, else the raw, else
// the normalized.
HashEvidence strongest_hash(const HashAgreement& hashes) {
  if (hashes.template_normalized) return {"template_normalized_hash_equal", kTemplateHashWeight};
  if (hashes.raw) return {"raw_hash_equal", kRawHashWeight};
  return {"normalized_hash_equal", kNormalizedHashWeight};
}

Value git_path_of(const Value& artifact) {
  return get(get(artifact, "symbol_hints", lang::dynamic::empty_dict()), "repo_relative_path");
}

// What the rules find for one node and one artifact, before any record is made: most pairs
// yield nothing, and of those that do a merge keeps only the best.
struct Assessment {
  Value git_path;                  // the artifact's repository path hint
  Value symbol;                    // symbol_match's text
  PathAgreement prompt_file_path;  // the prompt-file path rule
  Value function;                  // function_match's text
  bool function_path = false;      // the function rule's full repository-path match
  Value section;                   // section_match's text
  HashAgreement hashes;
  bool is_hard = false;
  bool soft_ok = false;
  int64_t score = 0;

  bool yields() const { return is_hard || soft_ok; }
  int64_t path_depth() const { return merger::path_depth(git_path); }
  // Whether the evidence candidate_record makes holds a kind that justifies a soft link.
  bool justifies_soft() const {
    return (section && justifies_soft_link("section_match")) ||
           (hashes.any() && justifies_soft_link(strongest_hash(hashes).name));
  }
};

Assessment assess(const Value& ast_node, const Value& artifact) {
  Assessment found;
  bool full_path_match = false;
  found.git_path = git_path_of(artifact);
  const Value& git_path = found.git_path;
  const Value prompt_file = get(ast_node, "prompt_file");
  const Value repo_path = get(ast_node, "repo_relative_path");

  found.symbol = symbol_match(ast_node, artifact);
  if (found.symbol) {
    found.score += kSymbolWeight;
    found.is_hard = true;
  }

  if (prompt_file && git_path) {
    found.prompt_file_path = same_path(prompt_file, git_path);
    if (found.prompt_file_path.full) {
      full_path_match = true;
      found.score += kPathWeight;
    } else if (found.prompt_file_path.file_name_only) {
      found.score += kBasenameWeight;
    }
  }

  found.function = function_match(ast_node, artifact);
  if (found.function) {
    found.score += kFunctionWeight;
    if (repo_path && git_path && same_path(repo_path, git_path).full) {
      found.function_path = full_path_match = found.is_hard = true;
    }
  }

  found.section = section_match(ast_node, artifact);
  if (found.section) {
    found.score += kSectionWeight;
    if (lang::text::endswith(text(get(artifact, "path", lang::dynamic::empty_text()), "endswith"),
                             ".md")) {
      const Value node_path = repo_path ? repo_path : prompt_file;
      if (!node_path || !git_path) {
        found.is_hard = true;
      } else if (same_path(node_path, git_path).full) {
        full_path_match = found.is_hard = true;
      }
    }
  }

  found.hashes = hash_agree(ast_node, artifact);
  if (found.hashes.any()) {
    found.score += strongest_hash(found.hashes).weight;
    const bool ast_has_path = prompt_file || repo_path;
    if (full_path_match || found.prompt_file_path.file_name_only || !ast_has_path) {
      found.is_hard = true;
    }
  }

  found.soft_ok = !found.is_hard && full_path_match &&
                  (found.hashes.normalized || found.hashes.template_normalized || found.section);
  return found;
}

// The link of a pair that yields one, its evidence in the rules' order.
Value link_record(const Value& ast_node, const Value& node_id, const Value& artifact,
                  const Assessment& found) {
  const Value& git_path = found.git_path;
  Value evidence_list = Value::list();
  if (found.symbol) evidence_list.append(evidence("symbol_match", found.symbol));
  if (found.prompt_file_path.full) {
    evidence_list.append(path_evidence("path_match", get(ast_node, "prompt_file"), git_path));
  } else if (found.prompt_file_path.file_name_only) {
    evidence_list.append(
        path_evidence("path_match_basename_only", get(ast_node, "prompt_file"), git_path));
  }
  if (found.function) {
    evidence_list.append(evidence("function_match", found.function));
    if (found.function_path && !found.prompt_file_path.full) {
      evidence_list.append(
          path_evidence("path_match", get(ast_node, "repo_relative_path"), git_path));
    }
  }
  if (found.section) evidence_list.append(evidence("section_match", found.section));
  if (found.hashes.any()) {
    evidence_list.append(evidence(strongest_hash(found.hashes).name, true));
  }

  Value link = Value::dict();
  link.as_dict().set("ast_node_id", node_id);
  link.as_dict().set("gitingest_artifact_id", item(artifact, "artifact_id"));
  link.as_dict().set("link_confidence", found.is_hard ? "hard" : "soft");
  link.as_dict().set("evidence", evidence_list);
  return link;
}

// The candidate record of a pair that yields one: its link and what ranks it.
Value candidate_record(const Value& ast_node, const Value& node_id, const Value& artifact,
                       const Assessment& found) {
  Value candidate = Value::dict();
  lang::Dict& out = candidate.as_dict();
  out.set("link", link_record(ast_node, node_id, artifact, found));
  out.set("score", found.score);
  out.set("has_symbol_match", static_cast<bool>(found.symbol));
  out.set("has_function_match", static_cast<bool>(found.function));
  out.set("has_hash_match", found.hashes.any());
  out.set("path_depth", found.path_depth());
  return candidate;
}

// The candidate of one node and one artifact, or null when no rule justifies a link.
Value score_candidate(const Value& ast_node, const Value& node_id, const Value& artifact) {
  const Assessment found = assess(ast_node, artifact);
  return found.yields() ? candidate_record(ast_node, node_id, artifact, found) : Value();
}

Value node_id_of(const Value& ast_node) {
  Value id = get(ast_node, "node_id");
  return id ? id : Value("unknown");
}

// The index lists filed under the node's prompt file, repository path and prompt reference;
// an empty list where the node has none.
struct IndexHits {
  Value prompt_file;
  Value repo_path;
  Value reference;
};

IndexHits index_hits(const Value& ast_node, const Value& path_index, const Value& symbol_index) {
  const auto hits = [&](const Value& index, const char* key, auto normalize) {
    const Value value = get(ast_node, key);
    return value ? get(index, normalize(value), lang::dynamic::empty_list())
                 : lang::dynamic::empty_list();
  };
  return {hits(path_index, "prompt_file", normalize_path),
          hits(path_index, "repo_relative_path", normalize_path),
          hits(symbol_index, "prompt_reference", normalize_symbol)};
}

// The ids of the artifacts in the hit lists, once each, in the order met.
std::vector<Value> indexed_ids(const IndexHits& hits) {
  std::vector<Value> ids;
  std::unordered_set<std::string> seen;
  for (const Value* list : {&hits.prompt_file, &hits.repo_path, &hits.reference}) {
    for (const Value& artifact : items_of(*list)) {
      Value id = item(artifact, "artifact_id");
      if (seen.insert(lang::dynamic::hash_key(id)).second) ids.push_back(std::move(id));
    }
  }
  return ids;
}

// Artifact id -> position of the last artifact with that id.
std::unordered_map<std::string, size_t> positions_by_id(const lang::List& artifacts) {
  std::unordered_map<std::string, size_t> positions;
  for (size_t i = 0; i < artifacts.size(); ++i) {
    host::poll_interrupt();
    positions[lang::dynamic::hash_key(item(artifacts[i], "artifact_id"))] = i;
  }
  return positions;
}

// Positions of the collected ids' artifacts, in list order (the ids' own order is a set's).
std::vector<size_t> indexed_positions(const std::vector<Value>& ids,
                                      const std::unordered_map<std::string, size_t>& positions) {
  std::vector<size_t> found;
  for (const Value& id : ids) {
    auto position = positions.find(lang::dynamic::hash_key(id));
    if (position != positions.end()) found.push_back(position->second);
  }
  std::sort(found.begin(), found.end());
  return found;
}

Value scored(const Value& ast_node, const lang::List& artifacts,
             const std::vector<size_t>& positions) {
  const Value node_id = node_id_of(ast_node);
  Value candidates = Value::list();
  for (size_t position : positions) {
    Value candidate = score_candidate(ast_node, node_id, artifacts[position]);
    if (!candidate.is_none()) candidates.append(std::move(candidate));
  }
  return candidates;
}

std::string hash_prefix_key(char kind, const Value& hash) { return kind + compared_hash_key(hash); }

}  // namespace

ArtifactIndices build_artifact_indices(const Value& artifacts) {
  ArtifactIndices indices{Value::dict(), Value::dict()};
  for (const Value& artifact : items_of(artifacts)) {
    host::poll_interrupt();
    if (is_non_prompt(artifact)) continue;
    if (Value path = get(artifact, "path")) {
      append_to(indices.path_index, normalize_path(path), artifact);
    }
    const Value hints = get(artifact, "symbol_hints", lang::dynamic::empty_dict());
    if (Value repo_path = get(hints, "repo_relative_path")) {
      append_to(indices.path_index, normalize_path(repo_path), artifact);
    }
    if (Value qualified = get(hints, "qualified_var")) {
      append_to(indices.symbol_index, normalize_symbol(qualified), artifact);
      append_to(indices.symbol_index, normalize_symbol(Value(last_dotted_part(qualified))),
                artifact);
    }
    for (const Value& name : items_of(get(hints, "variable_names", lang::dynamic::empty_list()))) {
      append_to(indices.symbol_index, normalize_symbol(name), artifact);
    }
  }
  return indices;
}

Value link_candidates(const Value& ast_node, const lang::Walks& artifacts, const Value& path_index,
                      const Value& symbol_index) {
  const lang::List all = items_of(artifacts.first());
  const std::unordered_map<std::string, size_t> positions = positions_by_id(all);
  const std::vector<Value> ids = indexed_ids(index_hits(ast_node, path_index, symbol_index));
  std::vector<size_t> compared;
  if (!ids.empty()) {
    compared = indexed_positions(ids, positions);
  } else if (!artifacts.one_shot) {
    for (size_t i = 0; i < all.size(); ++i) {
      if (!is_non_prompt(all[i])) compared.push_back(i);
    }
  }
  return scored(ast_node, all, compared);
}

MergeCandidateFinder::MergeCandidateFinder(const Value& artifacts, const ArtifactIndices& indices)
    : artifacts_(items_of(artifacts)), indices_(indices) {
  position_by_id_ = positions_by_id(artifacts_);
  for (size_t i = 0; i < artifacts_.size(); ++i) {
    host::poll_interrupt();
    if (is_non_prompt(artifacts_[i])) continue;
    index_hashes(artifacts_[i], i);
    index_sections(artifacts_[i], i);
    index_function(artifacts_[i], i);
  }
}

void MergeCandidateFinder::index_hashes(const Value& artifact, size_t position) {
  const NodeHashes hashes = artifact_hashes(artifact);
  if (hashes.raw) by_hash_prefix_[hash_prefix_key('r', hashes.raw)].push_back(position);
  if (hashes.normalized) {
    by_hash_prefix_[hash_prefix_key('n', hashes.normalized)].push_back(position);
  }
  if (hashes.template_normalized) {
    by_hash_prefix_[hash_prefix_key('t', hashes.template_normalized)].push_back(position);
  }
}

void MergeCandidateFinder::index_sections(const Value& artifact, size_t position) {
  const Value path = get(artifact, "path");
  if (!path.is_str() || !lang::text::endswith(path.as_str(), ".md")) return;
  for (const Value& entry :
       items_of(get(artifact, "references_files", lang::dynamic::empty_list()))) {
    if (!entry.is_str()) continue;
    const size_t hash_sign = entry.as_str().rfind('#');
    if (hash_sign == std::string::npos || hash_sign + 1 == entry.as_str().size()) continue;
    by_section_[entry.as_str().substr(hash_sign + 1)].push_back(position);
  }
}

void MergeCandidateFinder::index_function(const Value& artifact, size_t position) {
  const Value function =
      get(get(artifact, "symbol_hints", lang::dynamic::empty_dict()), "function_context");
  if (function) by_function_[lang::dynamic::hash_key(function)].push_back(position);
}

// The look-up lists of the artifacts that agree with the node on a hash prefix, a referenced
// section or a function context.
std::vector<const MergeCandidateFinder::Positions*> MergeCandidateFinder::agreeing_lists(
    const Value& ast_node) const {
  std::vector<const Positions*> lists;
  const auto collect = [&](const auto& index, const std::string& key) {
    auto hit = index.find(key);
    if (hit != index.end()) lists.push_back(&hit->second);
  };
  const NodeHashes hashes = node_hashes(ast_node);
  if (hashes.raw) collect(by_hash_prefix_, hash_prefix_key('r', hashes.raw));
  if (hashes.normalized) collect(by_hash_prefix_, hash_prefix_key('n', hashes.normalized));
  if (hashes.template_normalized) {
    collect(by_hash_prefix_, hash_prefix_key('t', hashes.template_normalized));
  }
  const Value reference = get(ast_node, "prompt_reference");
  if (reference.is_str()) collect(by_section_, reference.as_str());
  for (const char* key : {"qualified_name", "function_context"}) {
    if (const Value function = get(ast_node, key)) {
      collect(by_function_, lang::dynamic::hash_key(function));
    }
  }
  return lists;
}

// The positions link_candidates scores for an index list (its artifacts' ids, each standing
// for the last artifact with that id), made once per list.
const std::unordered_set<size_t>& MergeCandidateFinder::hit_positions(const Value& hits) const {
  auto [cached, made] = hit_positions_.try_emplace(hits.identity());
  if (made) {
    for (const Value& artifact : hits.as_list()) {
      auto position = position_by_id_.find(lang::dynamic::hash_key(item(artifact, "artifact_id")));
      if (position != position_by_id_.end()) cached->second.insert(position->second);
    }
  }
  return cached->second;
}

// Of the node's path hits, those a rule other than the symbol rule may link: the ones agreeing
// with it on something, or all of them when that is the shorter walk.
MergeCandidateFinder::Positions MergeCandidateFinder::agreeing_path_hits(
    const Value& ast_node, const Value& path_hits_of_file,
    const Value& path_hits_of_repo_path) const {
  std::vector<const std::unordered_set<size_t>*> hit_sets;
  size_t hit_count = 0;
  for (const Value* hits : {&path_hits_of_file, &path_hits_of_repo_path}) {
    if (hits->as_list().empty()) continue;
    hit_sets.push_back(&hit_positions(*hits));
    hit_count += hit_sets.back()->size();
  }
  const std::vector<const Positions*> lists = agreeing_lists(ast_node);
  size_t agreeing_count = 0;
  for (const Positions* list : lists) agreeing_count += list->size();
  Positions kept;
  if (agreeing_count >= hit_count) {
    for (const auto* hit_set : hit_sets) kept.insert(kept.end(), hit_set->begin(), hit_set->end());
    return kept;
  }
  for (const Positions* list : lists) {
    for (size_t position : *list) {
      if (std::any_of(hit_sets.begin(), hit_sets.end(),
                      [position](const auto* hit_set) { return hit_set->contains(position); })) {
        kept.push_back(position);
      }
    }
  }
  return kept;
}

const SharedNameCandidates& MergeCandidateFinder::shared_name_candidates(
    const Value& ast_node, const Value& reference_hits) const {
  const std::string key = std::to_string(reinterpret_cast<uintptr_t>(reference_hits.identity())) +
                          ":" + lang::dynamic::hash_key(get(ast_node, "prompt_reference"));
  auto cached = shared_names_.find(key);
  if (cached == shared_names_.end()) {
    auto made = std::make_unique<SharedNameCandidates>(artifacts_, reference_hits, position_by_id_,
                                                       ast_node);
    cached = shared_names_.emplace(key, std::move(made)).first;
  }
  return *cached->second;
}

// The positions whose scores decide the node's links: every index hit when they are few;
// otherwise the path hits that agree with it on something, and of the artifacts its reference
// gathers, those the shared-name look-ups leave to scoring plus the best of the rest.
MergeCandidateFinder::Positions MergeCandidateFinder::positions_for(const Value& ast_node) const {
  const IndexHits hits = index_hits(ast_node, indices_.path_index, indices_.symbol_index);
  const size_t path_hit_count = hits.prompt_file.as_list().size() + hits.repo_path.as_list().size();
  const size_t reference_hit_count = hits.reference.as_list().size();
  if (path_hit_count + reference_hit_count == 0) {
    Positions found;
    for (const Positions* list : agreeing_lists(ast_node)) {
      found.insert(found.end(), list->begin(), list->end());
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
  }
  if (path_hit_count + reference_hit_count <= kScoredWithoutLookup) {
    return indexed_positions(indexed_ids(hits), position_by_id_);
  }
  Positions scored =
      path_hit_count <= kScoredWithoutLookup
          ? indexed_positions(
                indexed_ids({hits.prompt_file, hits.repo_path, lang::dynamic::empty_list()}),
                position_by_id_)
          : agreeing_path_hits(ast_node, hits.prompt_file, hits.repo_path);
  if (reference_hit_count <= kScoredWithoutLookup) {
    const std::unordered_set<size_t>& gathered = hit_positions(hits.reference);
    scored.insert(scored.end(), gathered.begin(), gathered.end());
  } else {
    const SharedNameCandidates& shared = shared_name_candidates(ast_node, hits.reference);
    shared.add_scored_one_by_one(ast_node, scored);
    if (const std::optional<size_t> best = shared.best_of_the_rest(ast_node)) {
      scored.push_back(*best);
    }
  }
  std::sort(scored.begin(), scored.end());
  scored.erase(std::unique(scored.begin(), scored.end()), scored.end());
  return scored;
}

// choose_best_links(link_candidates(...)) without making the records of the candidates that
// lose: with one prompt repeated across a repository, a node can have thousands.
Value MergeCandidateFinder::best_links_for(const Value& ast_node) const {
  std::vector<RankedCandidate> ranks;
  std::vector<std::pair<size_t, Assessment>> assessed;
  for (size_t position : positions_for(ast_node)) {
    Assessment found = assess(ast_node, artifacts_[position]);
    if (!found.yields()) continue;
    ranks.push_back(
        {{found.symbol ? 1.0 : 0.0, found.function ? 1.0 : 0.0, found.hashes.any() ? 1.0 : 0.0,
          static_cast<double>(found.score), static_cast<double>(found.path_depth())},
         found.is_hard,
         found.justifies_soft()});
    assessed.emplace_back(position, std::move(found));
  }
  const Value node_id = node_id_of(ast_node);
  Value chosen = Value::list();
  for (size_t kept : chosen_positions(ranks)) {
    const auto& [position, found] = assessed[kept];
    chosen.append(link_record(ast_node, node_id, artifacts_[position], found));
  }
  return chosen;
}

}  // namespace kestrun::scanner::merger
