// The comparisons between a source-analysis node and an artifact that become link evidence,
// the linkability test, and the key and preference that collapse duplicate prompt blocks.
// Each reads its arguments only.
#pragma once

#include <string>

#include "lang/value.h"

namespace kestrun::scanner::merger {

// The matched text, or null when nothing matches.
lang::Value symbol_match(const lang::Value& ast_node, const lang::Value& artifact);
lang::Value function_match(const lang::Value& ast_node, const lang::Value& artifact);
lang::Value section_match(const lang::Value& ast_node, const lang::Value& artifact);

struct HashAgreement {
  bool raw = false;
  bool normalized = false;
  bool template_normalized = false;
  bool any() const { return raw || normalized || template_normalized; }
};
// The three hash kinds compared on their first 16 characters, with the fall-backs of both
// sides (a node's prompt_hash, an artifact's top-level hash fields).
HashAgreement hash_agree(const lang::Value& ast_node, const lang::Value& artifact);
// {"raw_hash": .., "normalized_hash": .., "template_normalized_hash": ..}.
lang::Value agreement_map(const HashAgreement& agreement);
// The node's value of each kind, as hash_agree reads it (raw, normalized, template).
struct NodeHashes {
  lang::Value raw, normalized, template_normalized;
};
NodeHashes node_hashes(const lang::Value& ast_node);
// The artifact's value of each kind, as hash_agree reads it.
NodeHashes artifact_hashes(const lang::Value& artifact);
// The part of a non-empty hash that hash_agree compares, as a look-up key.
std::string compared_hash_key(const lang::Value& hash);

// True when the artifact must not be linked: a type outside the linkable ones, or a name that
// contains a denylisted identifier in any letter case.
bool is_non_prompt(const lang::Value& artifact);

// (canonical path, symbol) of a prompt block: equal keys mean the same prompt.
lang::Value artifact_key(const lang::Value& artifact);
// The kept artifact `a` unless only the newcomer `b` was found as a triple-quoted string.
const lang::Value& prefer_triple_quoted(const lang::Value& a, const lang::Value& b);

}  // namespace kestrun::scanner::merger
