/*
 * Merges source-analysis nodes with scanned artifacts into one document. Artifact ids are assigned
 * on the incoming list. Prompt blocks that fail is_non_prompt or repeat an artifact_key are then
 * removed, and the reduced list is stored back under gitingest_data's "artifacts". Each node's
 * best links come from one MergeCandidateFinder built over that reduced list and its indices. The
 * links are validated, sorted, and placed in the document beside the inputs and counts taken from
 * the assembled document.
 */
#include "scanner/core/merger/merge.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/interrupt.h"
#include "lang/clock.h"
#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/hash.h"
#include "lang/int_arithmetic.h"
#include "scanner/core/merger/artifact_ids.h"
#include "scanner/core/merger/link_candidates.h"
#include "scanner/core/merger/link_validation.h"
#include "scanner/core/merger/matchers.h"
#include "scanner/core/merger/record_reads.h"

namespace kestrun::scanner::merger {

using lang::Value;

namespace {

// Every artifact that is not a prompt block in its order, then one linkable prompt block per
// key in the order the keys first appeared (a triple-quoted one preferred).
Value without_duplicate_prompt_blocks(const Value& artifacts) {
  Value kept = Value::list();
  std::vector<Value> prompt_blocks;
  std::unordered_map<std::string, size_t> slot_by_key;
  for (const Value& artifact : items_of(artifacts)) {
    host::poll_interrupt();
    // Artifacts of any other type are kept in place, linkable or not; only prompt blocks are
    // filtered and merged.
    if (!(get(artifact, "type") == Value("prompt_block"))) {
      kept.append(artifact);
      continue;
    }
    if (is_non_prompt(artifact)) continue;
    // The first block of a key fixes its slot. Blocks A(k1), B(k2), then triple-quoted C(k1) leave
    // [C, B].
    auto [slot, inserted] =
        slot_by_key.emplace(lang::dynamic::hash_key(artifact_key(artifact)), prompt_blocks.size());
    if (inserted) {
      prompt_blocks.push_back(artifact);
    } else {
      prompt_blocks[slot->second] = prefer_triple_quoted(prompt_blocks[slot->second], artifact);
    }
  }
  // Surviving prompt blocks come after every other artifact, so artifact order differs from the
  // incoming list.
  for (Value& block : prompt_blocks) kept.append(std::move(block));
  return kept;
}

// Each node's best links, a pair of node and artifact once.
Value best_links(const Value& ast_nodes, const Value& artifacts) {
  // The finder keeps a reference to the indices, so they must outlive it. Both are built from the
  // same reduced list, which the finder's exact look-ups rely on.
  auto indices = std::make_unique<ArtifactIndices>(build_artifact_indices(artifacts));
  auto finder = std::make_unique<MergeCandidateFinder>(artifacts, *indices);
  Value links = Value::list();
  std::unordered_set<std::string> pairs;
  for (const Value& node : items_of(ast_nodes)) {
    host::poll_interrupt();
    const Value chosen = finder->best_links_for(node);
    for (const Value& link : chosen.as_list()) {
      const Value pair =
          Value::tuple({item(link, "ast_node_id"), item(link, "gitingest_artifact_id")});
      // The same pair can come up again, for instance from a node id that repeats in ast_nodes.
      // Only its first link is kept, so validate_links does not reject the list as having
      // duplicates.
      if (pairs.insert(lang::dynamic::hash_key(pair)).second) links.append(link);
    }
  }
  host::drop_released(finder, indices, pairs);
  return links;
}

// Python's `<` on two ids: texts by code point, numbers by value.
bool id_less(const Value& a, const Value& b) {
  // A text id against a numeric one raises TypeError, as Python's comparison would, and the merge
  // fails.
  if (a.is_str() && b.is_str()) return a.as_str() < b.as_str();
  if (lang::is_number(a) && lang::is_number(b)) return lang::compare_numbers(a, b) < 0;
  throw lang::PyError(lang::PyErrorKind::TypeError,
                      std::string("'<' not supported between instances of '") + lang::type_name(a) +
                          "' and '" + lang::type_name(b) + "'");
}

// Enough comparisons for the poll's cost to vanish, few enough to take well under a millisecond.
constexpr size_t kComparisonsPerPoll = 1024;

// Hard links first, then by node id and artifact id.
void sort_links(lang::List& links) {
  // Keys are read once per link up front rather than on every comparison.
  struct Keyed {
    int rank;
    Value node_id, artifact_id, link;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(links.size());
  for (const Value& link : links) {
    host::poll_interrupt();
    // Only "hard" ranks 0; soft and any other confidence share rank 1.
    keyed.push_back({item(link, "link_confidence") == Value("hard") ? 0 : 1,
                     item(link, "ast_node_id"), item(link, "gitingest_artifact_id"), link});
  }
  size_t comparisons = 0;
  std::stable_sort(keyed.begin(), keyed.end(), [&comparisons](const Keyed& a, const Keyed& b) {
    // Long sorts still answer interrupts, at one poll per 1024 comparisons.
    if (++comparisons % kComparisonsPerPoll == 0) host::poll_interrupt();
    if (a.rank != b.rank) return a.rank < b.rank;
    // id_less only runs on unequal ids, so equal mixed-type ids never reach its TypeError.
    if (!(a.node_id == b.node_id)) return id_less(a.node_id, b.node_id);
    if (!(a.artifact_id == b.artifact_id)) return id_less(a.artifact_id, b.artifact_id);
    // Fully equal keys compare false, and the stable sort keeps them in the order best_links
    // produced.
    return false;
  });
  for (size_t i = 0; i < links.size(); ++i) links[i] = std::move(keyed[i].link);
}

// How many items `for item in value` visits.
int64_t item_count(const Value& value) {
  // Lists are counted directly; other values are counted through the items that items_of yields.
  if (value.is_list()) return static_cast<int64_t>(value.as_list().size());
  return static_cast<int64_t>(items_of(value).size());
}

Value merge_stats(const Value& document) {
  int64_t hard = 0, soft = 0;
  const Value links = item(document, "links");
  for (const Value& link : links.as_list()) {
    const Value confidence = item(link, "link_confidence");
    // Each comparison adds 1 or 0; a confidence that is neither string counts toward links_total
    // only.
    hard += confidence == Value("hard");
    soft += confidence == Value("soft");
  }
  Value stats = Value::dict();
  lang::Dict& out = stats.as_dict();
  out.set("ast_nodes", item_count(item(document, "ast_nodes")));
  out.set("gitingest_artifacts", item_count(get(item(document, "gitingest_data"), "artifacts",
                                                lang::dynamic::empty_list())));
  out.set("links_total", static_cast<int64_t>(links.as_list().size()));
  out.set("links_hard", hard);
  out.set("links_soft", soft);
  return stats;
}

}  // namespace

std::string new_scan_version_id() {
  // A UTC ISO timestamp, "_", then the first 8 characters of a random UUID. Merges started at the
  // same instant still differ by that suffix.
  return lang::clock::utcnow_isoformat() + "_" + lang::uuid4().substr(0, 8);
}

Value merge(const Value& ast_nodes, const Value& gitingest_data, const Value& ast_source,
            const Value& gitingest_source) {
  const std::string scan_version_id = new_scan_version_id();
  const Value incoming = get(gitingest_data, "artifacts", lang::dynamic::empty_list());
  // Ids are assigned over the full incoming list, before any prompt block is dropped.
  assign_artifact_ids(incoming);
  const Value artifacts = without_duplicate_prompt_blocks(incoming);
  // gitingest_data is placed in the document as it stands, so the document carries the
  // deduplicated list.
  gitingest_data.as_dict().set("artifacts", artifacts);

  Value links = best_links(ast_nodes, artifacts);
  // Validation runs on best_links' order, so any ValueError names the first bad link in node
  // order, before sorting.
  validate_links(links, ast_nodes, artifacts);
  sort_links(links.as_list());

  Value document = Value::dict();
  lang::Dict& out = document.as_dict();
  out.set("scan_version_id", scan_version_id);
  out.set("ast_source", ast_source);
  out.set("gitingest_source", gitingest_source);
  out.set("ast_nodes", ast_nodes);
  out.set("gitingest_data", gitingest_data);
  out.set("links", links);
  // The placeholder gives stats its key position after links before merge_stats reads the
  // assembled document; the next line replaces its value.
  out.set("stats", lang::dynamic::empty_dict());
  out.set("stats", merge_stats(document));
  return document;
}

}  // namespace kestrun::scanner::merger
