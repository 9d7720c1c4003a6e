/*
 * Checks a finished link list against the node and artifact lists before a merged document is
 * built. Node ids and artifact ids are gathered as sets of hash keys, so the check for a known id
 * follows hash-key equality. The links are then walked in order, and the first broken rule raises
 * ValueError. The rules are an unknown node, an unknown artifact, a repeated node-artifact pair,
 * or a hard link with none of the strong evidence types. Interrupts are polled per record and per
 * link.
 */
#include "scanner/core/merger/link_validation.h"

#include <array>
#include <optional>
#include <string>
#include <unordered_set>

#include "host/interrupt.h"
#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/repr.h"
#include "scanner/core/merger/record_reads.h"

namespace kestrun::scanner::merger {

using lang::Value;

namespace {

// Any one of these makes a hard link acceptable; unlike the soft list, it also admits
// raw_hash_equal, symbol_match and function_match.
constexpr std::array<std::string_view, 6> kHardEvidence = {
    "symbol_match",   "function_match",        "section_match",
    "raw_hash_equal", "normalized_hash_equal", "template_normalized_hash_equal"};

// Duplicate ids collapse into one entry; the sets only answer membership.
std::unordered_set<std::string> known_ids(const Value& records, std::string_view key) {
  std::unordered_set<std::string> ids;
  for (const Value& record : items_of(records)) {
    host::poll_interrupt();
    ids.insert(lang::dynamic::hash_key(get(record, key)));
  }
  return ids;
}

[[noreturn]] void fail(const std::string& message) {
  throw lang::PyError(lang::PyErrorKind::ValueError, message);
}

// The evidence types of a hard link when none of them is strong, else nothing.
std::optional<std::string> weak_evidence_types(const Value& link) {
  std::unordered_set<std::string> seen;
  std::string printed;
  bool strong = false;
  for (const Value& entry : items_of(item(link, "evidence"))) {
    const Value type = item(entry, "type");
    // Each evidence type is printed once, in the order first seen, like a set's repr.
    if (!seen.insert(lang::dynamic::hash_key(type)).second) continue;
    printed += printed.empty() ? "" : ", ";
    printed += lang::repr(type);
    // A type is strong only when it is a string equal to one listed entry.
    for (std::string_view required : kHardEvidence) {
      strong = strong || (type.is_str() && type.as_str() == required);
    }
  }
  if (strong) return std::nullopt;
  // An empty evidence list prints as "set()". Types A, B, A print as "{A, B}", with each shown by
  // its repr.
  return printed.empty() ? "set()" : "{" + printed + "}";
}

}  // namespace

void validate_links(const Value& links, const Value& ast_nodes, const Value& artifacts) {
  const std::unordered_set<std::string> node_ids = known_ids(ast_nodes, "node_id");
  const std::unordered_set<std::string> artifact_ids = known_ids(artifacts, "artifact_id");
  std::unordered_set<std::string> pairs;
  for (const Value& link : items_of(links)) {
    host::poll_interrupt();
    const Value node_id = item(link, "ast_node_id");
    // The node id is checked before the artifact id, so a link wrong in both reports the node.
    if (!node_ids.contains(lang::dynamic::hash_key(node_id))) {
      fail("Link references unknown AST node: " + lang::str(node_id));
    }
    const Value artifact_id = item(link, "gitingest_artifact_id");
    if (!artifact_ids.contains(lang::dynamic::hash_key(artifact_id))) {
      fail("Link references unknown artifact: " + lang::str(artifact_id));
    }
    // The tuple of both ids is the identity of a link, so the same pair with different confidence
    // or evidence still counts as a duplicate.
    const Value pair = Value::tuple({node_id, artifact_id});
    if (!pairs.insert(lang::dynamic::hash_key(pair)).second) {
      fail("Duplicate link found: " + lang::repr(pair));
    }
    // Soft links are only checked for known ids and uniqueness, not for evidence.
    if (!(item(link, "link_confidence") == Value("hard"))) continue;
    if (std::optional<std::string> types = weak_evidence_types(link)) {
      fail("Hard link missing required evidence: " + lang::str(node_id) + " -> " +
           lang::str(artifact_id) + ", evidence types: " + *types);
    }
  }
}

}  // namespace kestrun::scanner::merger
