/*
 * Turns one digest file's text into a list of artifact records: its type decides which extractors
 * run, and every record carries the same hints, taken once from the whole file. Prompt, Python and
 * text files yield one prompt_block record per markdown section or per extracted block, and a
 * Python file adds a dependency_extraction record after them. Config, schema, dependency and
 * compliance files yield exactly one record, and any other type yields none. Two passes then run
 * over the list in order. The first drops denylisted and repeated prompt blocks. The second
 * empties the copies of very long name lists that the survivors share.
 */
#include "scanner/core/gitingest_preprocessor/artifact_builder.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lang/path.h"
#include "lang/text.h"
#include "scanner/core/gitingest_preprocessor/code_context.h"
#include "scanner/core/gitingest_preprocessor/config_schema.h"
#include "scanner/core/gitingest_preprocessor/dependencies.h"
#include "scanner/core/gitingest_preprocessor/file_classification.h"
#include "scanner/core/gitingest_preprocessor/llm_hints.h"
#include "scanner/core/gitingest_preprocessor/markdown_sections.h"
#include "scanner/core/gitingest_preprocessor/primitives.h"
#include "scanner/core/gitingest_preprocessor/prompt_blocks.h"
#include "scanner/core/gitingest_preprocessor/tags_hints.h"

namespace kestrun::scanner::gitingest_preprocessor {

namespace {

using lang::Dict;
using lang::Value;
namespace text = lang::text;

Value string_list(const std::vector<std::string>& items) {
  lang::List values(items.begin(), items.end());
  return Value::list(std::move(values));
}

Value bool_list(const std::vector<bool>& items) {
  lang::List values;
  values.reserve(items.size());
  for (bool item : items) values.emplace_back(item);
  return Value::list(std::move(values));
}

// A record's fields up to its hashes; every list starts fresh so no two records share one.
struct ArtifactFields {
  std::string_view type;
  Value symbol_hints;
  Value hashes;
  Value config_keys = Value::list();
  Value dependencies = Value::list();
  std::optional<Value> dependencies_stdlib_flags = std::nullopt;
  Value entities = Value::list();
  Value compliance_tags = Value::list();
  std::optional<Value> detected_pattern = std::nullopt;
};

// Keys are set in a fixed sequence. The two optional fields are set only when present, so a record
// without them lacks the key rather than holding an empty value.
Value artifact_record(std::string_view path, ArtifactFields fields) {
  Value record = Value::dict();
  Dict& entries = record.as_dict();
  entries.set("path", path);
  entries.set("symbol_hints", std::move(fields.symbol_hints));
  entries.set("config_keys", std::move(fields.config_keys));
  entries.set("dependencies", std::move(fields.dependencies));
  if (fields.dependencies_stdlib_flags) {
    entries.set("dependencies_stdlib_flags", std::move(*fields.dependencies_stdlib_flags));
  }
  entries.set("entities", std::move(fields.entities));
  entries.set("compliance_tags", std::move(fields.compliance_tags));
  entries.set("type", fields.type);
  if (fields.detected_pattern) entries.set("detected_pattern", std::move(*fields.detected_pattern));
  entries.set("hashes", std::move(fields.hashes));
  return record;
}

// A shallow copy, as dict.copy(): replacing a value in it leaves the file's hints alone.
Value copy_of(const Value& hints) { return Value(std::make_shared<Dict>(hints.as_dict())); }

// The ".md" test is case-sensitive on the raw path, while "/prompts/" is sought in the lowercased
// path. The caller passes file_name already lowercased, so "a/Prompts/x.md" and "my_prompts.md"
// both qualify, but "x/prompts/A.MD" does not.
bool is_markdown_prompt_file(std::string_view file_path, std::string_view file_name) {
  return text::endswith(file_path, ".md") && (text::contains(text::lower(file_path), "/prompts/") ||
                                              text::contains(file_name, "prompts"));
}

// Each markdown section becomes its own prompt_block. Its name replaces the inherited
// variable_names, and only the section's text is hashed.
void append_section_artifacts(std::string_view file_path, const Value& base_hints,
                              const std::vector<std::pair<std::string, std::string>>& sections,
                              lang::List& artifacts) {
  for (const auto& [name, section_text] : sections) {
    Value hints = copy_of(base_hints);
    // Assigning a fresh list, rather than appending, leaves the list shared with the file's hints
    // and its other records untouched.
    hints["variable_names"] = Value::list({Value(name)});
    hints["repo_relative_path"] = file_path;
    artifacts.push_back(
        artifact_record(file_path, {.type = "prompt_block",
                                    .symbol_hints = std::move(hints),
                                    .hashes = compute_hashes(section_text, true, false),
                                    .detected_pattern = Value("markdown_section")}));
  }
}

// Each extracted block becomes a prompt_block. Blocks lacking a variable_name get one from
// BlockVariableFinder, which answers all unnamed blocks in a single scan of the file.
void append_block_artifacts(std::string_view file_path, std::string_view content,
                            const Value& base_hints, bool template_normalize,
                            lang::List& artifacts) {
  const lang::List blocks = extract_prompt_blocks(content, file_path);
  const auto own_variable = [](const Value& block) -> std::string {
    // A missing or falsy variable_name counts as no name, the same as an empty one.
    const Value* own = block.get("variable_name");
    return own && *own ? own->as_str() : std::string();
  };
  // The blocks without a name of their own are looked up in the text, all at once.
  std::vector<std::string_view> unnamed;
  for (const Value& block : blocks) {
    if (own_variable(block).empty()) unnamed.push_back(block.get("content")->as_str());
  }
  // The finder answers by position in `unnamed`, so the second loop must skip exactly the blocks
  // the first loop collected, in the same order.
  const BlockVariableFinder variables(content, unnamed);
  size_t next_unnamed = 0;
  for (const Value& block : blocks) {
    Value hints = copy_of(base_hints);
    const Value& block_content = *block.get("content");
    std::string variable = own_variable(block);
    // next_unnamed advances only on unnamed blocks, which keeps it in step with the positions
    // collected above. A block the finder cannot place stays unnamed.
    if (variable.empty()) variable = variables.for_block(next_unnamed++).value_or("");
    if (!variable.empty()) {
      hints["variable_names"] = Value::list({Value(variable)});
      // With module_name "app.chains" and variable "SYSTEM_PROMPT", qualified_var becomes
      // "app.chains.SYSTEM_PROMPT". Without a truthy module name, no qualified_var is set.
      if (const Value module = hints.get_or("module_name", Value()); module) {
        hints["qualified_var"] = module.as_str() + "." + variable;
      }
    }
    if (const Value* context = block.get("function_context"); context && *context) {
      hints["function_context"] = *context;
    }
    artifacts.push_back(artifact_record(
        file_path, {.type = "prompt_block",
                    .symbol_hints = std::move(hints),
                    .hashes = compute_hashes(block_content.as_str(), true, template_normalize),
                    .detected_pattern = *block.get("detected_pattern")}));
  }
}

// Imports of a Python file, with what the text says about the model it calls.
void append_dependency_extraction(std::string_view file_path, std::string_view content,
                                  const Value& base_hints, lang::List& artifacts) {
  // A file with no imports yields no dependency record, and so no model, endpoint or reference
  // fields either.
  auto [names, stdlib_flags] = extract_dependencies(content, file_path);
  if (names.empty()) return;
  Value record =
      artifact_record(file_path, {.type = "dependency_extraction",
                                  .symbol_hints = base_hints,
                                  .hashes = compute_hashes(text::join(names, "\n"), false, false),
                                  .dependencies = string_list(names),
                                  .dependencies_stdlib_flags = bool_list(stdlib_flags)});
  if (std::optional<std::string> model = find_model_hint(content)) record["model_hint"] = *model;
  if (std::optional<LlmEndpoint> endpoint = find_llm_endpoint(content)) {
    record["llm_endpoint"] = endpoint->url;
    if (endpoint->provider_hint) record["llm_provider_hint"] = *endpoint->provider_hint;
  }
  std::vector<std::string> references = find_referenced_prompt_files(content);
  if (!references.empty()) record["references_files"] = string_list(references);
  artifacts.push_back(std::move(record));
}

// A missing or non-string value reads as "", which lets the filters below treat absent fields as
// empty.
std::string text_or_empty(const Value* value) {
  return value && value->is_str() ? value->as_str() : std::string();
}

// One key part per component, length-prefixed so that no two triples can collide.
void append_key_part(std::string& key, std::string_view part) {
  key += std::to_string(part.size());
  key += ':';
  key += part;
}

// Blocks without a name of their own share the file's list: each list is looked at once.
class DenylistedNames {
 public:
  // A list counts as denylisted if any string in it is a denylisted identifier. Missing or
  // non-list names never are. The answer is cached by the list's address, so every prompt still
  // sharing the file's list reuses the first verdict.
  bool in(const Value& hints) {
    const Value* names = hints.get("variable_names");
    if (!names || !names->is_list()) return false;
    auto [answer, fresh] = answers_.try_emplace(names->list_ptr().get(), false);
    if (fresh) {
      for (const Value& name : names->as_list()) {
        if (name.is_str() && is_denylisted_identifier(name.as_str())) {
          answer->second = true;
          break;
        }
      }
    }
    return answer->second;
  }

 private:
  std::unordered_map<const lang::List*, bool> answers_;
};

// Prompt artifacts named by a denylisted variable go; of prompts with the same place and
// normalised text the first stays.
Value without_denied_and_repeated_prompts(lang::List artifacts) {
  std::unordered_set<std::string> seen_prompts;
  DenylistedNames denylisted;
  Value kept = Value::list();
  for (Value& artifact : artifacts) {
    if (text_or_empty(artifact.get("type")) != "prompt_block") {
      kept.append(std::move(artifact));
      continue;
    }
    const Value* hints_value = artifact.get("symbol_hints");
    // Missing or non-dict hints are read as an empty dict, so such a prompt falls through to the
    // "unknown" context.
    Value hints = hints_value && hints_value->is_dict() ? *hints_value : Value::dict();
    if (denylisted.in(hints)) continue;
    std::string qualified_var = text_or_empty(hints.get("qualified_var"));
    if (!qualified_var.empty()) {
      // Only the part after the last dot is checked: "pkg.mod.VAR" checks "VAR", and a name
      // without a dot is checked whole.
      size_t dot = qualified_var.rfind('.');
      std::string_view var_part =
          std::string_view(qualified_var).substr(dot == std::string::npos ? 0 : dot + 1);
      if (is_denylisted_identifier(var_part)) continue;
    }
    std::string context_key = qualified_var;
    // The context prefers qualified_var, then function_context, then "unknown". So two unnamed
    // prompts in the same function with the same normalised hash count as repeats.
    if (context_key.empty()) context_key = text_or_empty(hints.get("function_context"));
    if (context_key.empty()) context_key = "unknown";

    std::string key;
    append_key_part(key, text_or_empty(artifact.get("path")));
    append_key_part(key, context_key);
    const Value* hashes = artifact.get("hashes");
    // A record without hashes contributes an empty hash part, so all such prompts with the same
    // path and context collapse to one.
    append_key_part(key, hashes ? text_or_empty(hashes->get("normalized_hash")) : "");
    if (seen_prompts.insert(std::move(key)).second) kept.append(std::move(artifact));
  }
  return kept;
}

// A list of the file's names longer than this is not copied into each of a generated file's
// thousands of prompts, which would make the document quadratic in the file.
constexpr size_t kWholeListNames = 1000;
constexpr size_t kWholeListBytes = 32 * 1024;

// Either bound suffices. For example, 900 names of 40 bytes each total 36000 bytes, which is above
// 32768, so that list is treated as long even though it has fewer than 1000 names. Non-string
// entries add no bytes.
bool beyond_whole_list_bound(const lang::List& names) {
  if (names.size() > kWholeListNames) return true;
  size_t bytes = 0;
  for (const Value& name : names) {
    if (name.is_str()) bytes += name.as_str().size();
  }
  return bytes > kWholeListBytes;
}

// Of the prompts it takes for one (same path and name), the merger keeps the first, or the first
// triple-quoted one: those two keep a long list whole, so that its links read the same names.
// The other prompts holding the list get an empty one; the file's other record keeps its hints.
class LongNameLists {
 public:
  // State is kept per shared list. Take prompts A (plain), B (triple-quoted) and C (triple-quoted)
  // sharing one long list. A is first and keeps it. B is the first triple-quoted and keeps it. C
  // matches neither and gets an empty list in its own hints, which leaves the shared list intact.
  void bound(Value& hints, bool triple_quoted) {
    for (const char* key : {"variable_names", "function_names"}) {
      const Value* names = hints.get(key);
      if (!names || !names->is_list()) continue;
      auto [state, fresh] = lists_.try_emplace(names->list_ptr().get());
      // The size test runs once per list, when it is first met.
      if (fresh) state->second.beyond = beyond_whole_list_bound(names->as_list());
      if (!state->second.beyond) continue;
      // held is claimed by the first prompt whatever its pattern, so a triple-quoted prompt that
      // comes first also takes held_triple_quoted.
      const bool first = !std::exchange(state->second.held, true);
      const bool first_triple_quoted =
          triple_quoted && !std::exchange(state->second.held_triple_quoted, true);
      if (!first && !first_triple_quoted) hints[key] = Value::list();
    }
  }

 private:
  struct State {
    bool beyond = false;
    bool held = false;
    bool held_triple_quoted = false;
  };
  // Prompts that take the file's lists share them (shallow copies of its hints).
  std::unordered_map<const lang::List*, State> lists_;
};

// This pass runs after filtering, so the copies it keeps belong to prompts that survived.
Value with_long_name_lists_bounded(Value artifacts) {
  LongNameLists lists;
  for (Value& artifact : artifacts.as_list()) {
    if (text_or_empty(artifact.get("type")) != "prompt_block") continue;
    // Each prompt artifact has hints of its own, a copy of the file's.
    lists.bound(artifact["symbol_hints"],
                text_or_empty(artifact.get("detected_pattern")) == "triple_quoted_string");
  }
  return artifacts;
}

}  // namespace

Value extract_artifacts_from_content(std::string_view file_path, std::string_view content) {
  const std::string file_type = classify_file_type(file_path);
  const std::string file_name = text::lower(lang::path::name(file_path));
  // The hints are extracted once per file and shared by every record built below.
  const Value base_hints = extract_symbolic_hints(content, file_path, file_type);
  lang::List artifacts;

  if (file_type == "prompt_file" || file_type == "python_file" || file_type == "text_file") {
    if (is_markdown_prompt_file(file_path, file_name)) {
      auto sections = split_markdown_prompt_sections(content);
      // A markdown prompt file without sections falls back to block extraction with template
      // normalisation on.
      if (!sections.empty()) {
        append_section_artifacts(file_path, base_hints, sections, artifacts);
      } else {
        append_block_artifacts(file_path, content, base_hints, true, artifacts);
      }
    } else {
      // Template normalisation applies only when the path ends in ".py" (case-sensitive), whatever
      // the classified type.
      append_block_artifacts(file_path, content, base_hints, text::endswith(file_path, ".py"),
                             artifacts);
    }
    // The dependency record is appended after the prompt blocks, which keeps the blocks first in
    // the list.
    if (file_type == "python_file") {
      append_dependency_extraction(file_path, content, base_hints, artifacts);
    }
  } else if (file_type == "config_file") {
    artifacts.push_back(artifact_record(
        file_path, {.type = "config_file",
                    .symbol_hints = base_hints,
                    .hashes = compute_hashes(content, true, false),
                    .config_keys = string_list(extract_config_keys(content, file_path))}));
  } else if (file_type == "schema_file") {
    artifacts.push_back(artifact_record(
        file_path, {.type = "schema_file",
                    .symbol_hints = base_hints,
                    .hashes = compute_hashes(content, true, false),
                    .entities = string_list(extract_schema_entities(content, file_path))}));
  } else if (file_type == "dependency_file") {
    auto [names, stdlib_flags] = extract_dependencies(content, file_path);
    artifacts.push_back(
        artifact_record(file_path, {.type = "dependency_file",
                                    .symbol_hints = base_hints,
                                    .hashes = compute_hashes(content, false, false),
                                    .dependencies = string_list(names),
                                    .dependencies_stdlib_flags = bool_list(stdlib_flags)}));
  } else if (file_type == "compliance_file") {
    std::vector<std::string> tags = extract_compliance_tags(content, file_path);
    // A compliance file named README.md (any case) gains a "readme" tag on top of those extracted.
    if (file_name == "readme.md") tags.emplace_back("readme");
    artifacts.push_back(artifact_record(file_path, {.type = "compliance_file",
                                                    .symbol_hints = base_hints,
                                                    .hashes = compute_hashes(content, false, false),
                                                    .compliance_tags = string_list(tags)}));
  }
  // Other record types are not prompt_blocks, so both passes leave them unchanged.
  return with_long_name_lists_bounded(without_denied_and_repeated_prompts(std::move(artifacts)));
}

}  // namespace kestrun::scanner::gitingest_preprocessor
