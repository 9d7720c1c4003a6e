/*
 * Compares a source-analysis node with an artifact and reads both sides' fields through get with
 * empty defaults, so absent fields give no match rather than an error. The symbol, function and
 * section matchers return the matched text or null. hash_agree compares the first 16 characters of
 * three hash kinds, each side with its own fall-back fields. is_non_prompt filters artifact types
 * and names. artifact_key and prefer_triple_quoted let merge keep one prompt block per (path,
 * symbol).
 */
#include "scanner/core/merger/matchers.h"

#include <algorithm>
#include <string>
#include <vector>

#include "lang/dynamic_access.h"
#include "lang/text.h"
#include "scanner/core/merger/paths.h"
#include "scanner/core/merger/record_reads.h"
#include "scanner/core/merger/tables.h"

namespace kestrun::scanner::merger {

using lang::Value;

namespace {

// Both hash_agree and compared_hash_key use this length, so index keys and comparisons agree.
constexpr size_t kComparedHashLength = 16;

// An artifact without symbol_hints reads as an empty dict, so the gets that follow still work.
Value hints_of(const Value& artifact) {
  return get(artifact, "symbol_hints", lang::dynamic::empty_dict());
}

// The denylist is uppercased once, on first call, and the test is a substring search. A denied
// entry inside a longer name, in any case, therefore rejects it.
bool holds_denied_identifier(const Value& name) {
  static const std::vector<std::string> denied_upper = [] {
    std::vector<std::string> upper;
    for (std::string_view denied : kDenylistIdentifiers) upper.push_back(lang::text::upper(denied));
    return upper;
  }();
  const std::string upper = lang::text::upper(text(name, "upper"));
  return std::any_of(denied_upper.begin(), denied_upper.end(), [&upper](const std::string& denied) {
    return upper.find(denied) != std::string::npos;
  });
}

bool is_linkable_type(const Value& type) {
  lang::dynamic::hash_key(type);  // an unhashable type fails as set membership does
  return type.is_str() && std::find(kLinkableArtifactTypes.begin(), kLinkableArtifactTypes.end(),
                                    type.as_str()) != kLinkableArtifactTypes.end();
}

// A null or empty hash on either side never agrees, so two artifacts both lacking a hash are not a
// match.
bool same_prefix(const Value& ast_value, const Value& git_value) {
  return ast_value && git_value &&
         head(ast_value, kComparedHashLength) == head(git_value, kComparedHashLength);
}

}  // namespace

// Checked in order: ref equals qualified_var, then ref equals its last dotted part (both return
// qualified_var), then ref is among variable_names (returns ref). A ref of "SYSTEM" against
// qualified_var "prompts.SYSTEM" yields "prompts.SYSTEM".
Value symbol_match(const Value& ast_node, const Value& artifact) {
  const Value ref = get(ast_node, "prompt_reference");
  if (!ref) return Value();
  const Value hints = hints_of(artifact);
  const Value qualified = get(hints, "qualified_var", lang::dynamic::empty_text());
  if (qualified) {
    if (ref == qualified) return qualified;
    if (ref == Value(last_dotted_part(qualified))) return qualified;
  }
  if (holds_item(get(hints, "variable_names", lang::dynamic::empty_list()), ref)) return ref;
  return Value();
}

// The node's qualified_name is tried before its function_context; either must equal the artifact's
// function_context exactly.
Value function_match(const Value& ast_node, const Value& artifact) {
  const Value context = get(hints_of(artifact), "function_context");
  if (!context) return Value();
  const Value qualified_name = get(ast_node, "qualified_name");
  if (qualified_name && qualified_name == context) return qualified_name;
  const Value function_context = get(ast_node, "function_context");
  if (function_context && function_context == context) return function_context;
  return Value();
}

// Only Markdown artifacts qualify. A ref found among variable_names wins; otherwise each
// references_files entry containing '#' gives its text after the last '#'. "docs/guide.md#intro"
// gives "intro", which must equal ref.
Value section_match(const Value& ast_node, const Value& artifact) {
  const Value path = get(artifact, "path", lang::dynamic::empty_text());
  if (!lang::text::endswith(text(path, "endswith"), ".md")) return Value();
  const Value ref = get(ast_node, "prompt_reference");
  if (ref &&
      holds_item(get(hints_of(artifact), "variable_names", lang::dynamic::empty_list()), ref)) {
    return ref;
  }
  for (const Value& entry :
       items_of(get(artifact, "references_files", lang::dynamic::empty_list()))) {
    if (!lang::dynamic::contains(entry, "#")) continue;
    const std::string& reference = text(entry, "rsplit");
    // rfind cannot miss here, since the entry was just found to contain '#'.
    Value section(reference.substr(reference.rfind('#') + 1));
    if (section == ref) return section;
  }
  return Value();
}

// raw falls back to prompt_hash and normalized to prompt_hash_normalized; the template hash has no
// fall-back.
NodeHashes node_hashes(const Value& ast_node) {
  Value raw = get(ast_node, "raw_hash");
  if (!raw) raw = get(ast_node, "prompt_hash");
  Value normalized = get(ast_node, "normalized_hash");
  if (!normalized) normalized = get(ast_node, "prompt_hash_normalized");
  return {raw, normalized, get(ast_node, "template_normalized_hash")};
}

// Each kind is read from the artifact's hashes dict first, then from the same-named top-level
// field.
NodeHashes artifact_hashes(const Value& artifact) {
  const Value hashes = get(artifact, "hashes", lang::dynamic::empty_dict());
  const auto kind = [&](std::string_view key) {
    Value value = get(hashes, key);
    return value ? value : get(artifact, key);
  };
  return {kind("raw_hash"), kind("normalized_hash"), kind("template_normalized_hash")};
}

// Keys the same 16-character head that same_prefix compares, so artifacts grouped by this key are
// the ones hash_agree can match.
std::string compared_hash_key(const Value& hash) {
  return lang::dynamic::hash_key(head(hash, kComparedHashLength));
}

HashAgreement hash_agree(const Value& ast_node, const Value& artifact) {
  const NodeHashes git = artifact_hashes(artifact);
  const NodeHashes ast = node_hashes(ast_node);
  return {.raw = same_prefix(ast.raw, git.raw),
          .normalized = same_prefix(ast.normalized, git.normalized),
          .template_normalized = same_prefix(ast.template_normalized, git.template_normalized)};
}

// Keys are inserted in the order raw, normalized, template.
Value agreement_map(const HashAgreement& agreement) {
  Value map = Value::dict();
  map.as_dict().set("raw_hash", agreement.raw);
  map.as_dict().set("normalized_hash", agreement.normalized);
  map.as_dict().set("template_normalized_hash", agreement.template_normalized);
  return map;
}

// Unlinkable types are rejected before any name is read; then qualified_var and each non-empty
// variable name are checked against the denylist.
bool is_non_prompt(const Value& artifact) {
  if (!is_linkable_type(get(artifact, "type", lang::dynamic::empty_text()))) return true;
  const Value hints = hints_of(artifact);
  const Value qualified = get(hints, "qualified_var", lang::dynamic::empty_text());
  if (qualified && holds_denied_identifier(qualified)) return true;
  for (const Value& name : items_of(get(hints, "variable_names", lang::dynamic::empty_list()))) {
    if (name && holds_denied_identifier(name)) return true;
  }
  return false;
}

// The path comes from hints' repo_relative_path, else the artifact's path, else "". The symbol is
// the last dotted part of qualified_var. When that is empty, it is the first variable name, or
// detected_pattern, or "". Hints {qualified_var: "a.b.PROMPT"} with path "x/y.py" give
// (norm_repo_path("x/y.py"), "PROMPT").
Value artifact_key(const Value& artifact) {
  Value hints = get(artifact, "symbol_hints");
  if (!hints) hints = Value::dict();
  Value path = get(hints, "repo_relative_path");
  if (!path) path = get(artifact, "path");
  if (!path) path = "";
  const Value qualified = get(hints, "qualified_var");
  Value symbol = qualified ? Value(last_dotted_part(qualified)) : Value("");
  // An empty last dotted part, such as from a qualified_var ending in '.', also falls through to
  // the names.
  if (!symbol) {
    const Value names = get(hints, "variable_names");
    if (names) {
      symbol = first_item(names);
    } else {
      symbol = get(artifact, "detected_pattern");
      if (!symbol) symbol = "";
    }
  }
  return Value::tuple({norm_repo_path(path), symbol});
}

// Ties keep `a`, so the block met first stays unless only the newcomer is triple-quoted. The
// result refers to one of the arguments.
const Value& prefer_triple_quoted(const Value& a, const Value& b) {
  const Value triple_quoted("triple_quoted_string");
  const bool a_triple = get(a, "detected_pattern") == triple_quoted;
  const bool b_triple = get(b, "detected_pattern") == triple_quoted;
  return b_triple && !a_triple ? b : a;
}

}  // namespace kestrun::scanner::merger
