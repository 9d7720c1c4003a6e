/*
 * Turns the state of a finished multi-file analysis into the output record list. Depending on the
 * emit mode it first adds one record per file-level item, then six project-wide summary records
 * that all share one provenance value. Most summaries walk state.file_results through required(),
 * so a file result missing "file", "detections", "contexts" or "workflows" raises KeyError.
 * std::set keeps summary lists sorted and unique, counting dicts keep first-appearance order, and
 * several lists are capped by the limits below while their counts stay full. The merged call graph
 * supplies only its edges, files, nodes and summary.
 */
#include "scanner/core/ast_scanner/global/global_stages.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lang/errors.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::scanner::ast_scanner::global {

namespace {

// These are caps on listed items, and the matching counts elsewhere still report full sizes. The
// four constants cap, in order, the index record's symbol names, the sorted import keys, the
// listed prompt usages, and the prompt preview length in characters.
constexpr size_t kSymbolLimit = 100;
constexpr size_t kImportLimit = 200;
constexpr size_t kPromptUsageLimit = 50;
constexpr int64_t kPreviewLength = 100;

// Constants whose short name holds one of these words count as prompts here; the linking
// step's own test (upper case, PROMPT or TEMPLATE) is narrower on purpose.
constexpr std::string_view kPromptKeywords[] = {"PROMPT", "TEMPLATE", "RUBRIC", "INSTRUCTION",
                                                "SYSTEM", "MESSAGE",  "QUERY"};

// Raises KeyError with the key's repr as its text, for example 'contexts'.
const lang::Value& required(const lang::Value& record, std::string_view key) {
  const lang::Value* value = record.get(key);
  if (value == nullptr) throw lang::PyError(lang::PyErrorKind::KeyError, lang::repr_str(key));
  return *value;
}

// A missing key gives a shared, static empty list, so the returned reference stays valid after the
// call.
const lang::List& list_or_empty(const lang::Value& record, std::string_view key) {
  static const lang::List empty;
  const lang::Value* value = record.get(key);
  return value ? value->as_list() : empty;
}

lang::Value text_or_empty(const lang::Value& record, std::string_view key) {
  return record.get_or(key, "");
}

// Sorting and collecting need text, as Python's sorted() of mixed types would fail.
const std::string& text(const lang::Value& value) {
  // The message mimics Python's failed comparison and names the value's type. Roles, patterns,
  // models, index names and hashes must therefore all be strings.
  if (!value.is_str()) {
    throw lang::PyError(lang::PyErrorKind::TypeError,
                        std::string("'<' not supported between instances of '") +
                            lang::type_name(value) + "' and 'str'");
  }
  return value.as_str();
}

// std::set iterates in ascending byte order, so the output is sorted and has no duplicates. A
// limit keeps the smallest entries: 250 imports give the first 200 in that order.
lang::Value sorted_texts(const std::set<std::string>& texts, size_t limit = SIZE_MAX) {
  lang::Value out = lang::Value::list();
  for (const std::string& item : texts) {
    if (out.as_list().size() >= limit) break;
    out.append(item);
  }
  return out;
}

// Counting maps keep their keys in order of first appearance.
void count(lang::Dict& counts, const std::string& key) {
  // operator[] adds a new key at the end, so the first sighting stores 1 and each later one adds
  // 1. A non-int slot restarts at 1.
  lang::Value& slot = counts[key];
  slot = lang::Value(slot.is_int() ? slot.as_int() + 1 : 1);
}

// "stage" and "file" lead; the record's own entries follow and take those places when it has
// them.
lang::Value file_level_record(std::string_view kind, const lang::Value& file,
                              const lang::Value& record) {
  lang::Value out = lang::Value::dict();
  lang::Dict& fields = out.as_dict();
  fields.set("stage", lang::Value(kind));
  fields.set("file", file);
  // A record holding its own "file" overwrites the value, but the key keeps its second place.
  for (const auto& entry : record.as_dict()) fields.set(entry.key, entry.value);
  return out;
}

// For each file, records are appended in the fixed order detections, signatures, contexts,
// workflows, call graph. Signatures alone may be absent; every other enabled kind requires its
// key.
void append_file_records(const AnalyzerState& state, lang::List& records) {
  const EmitFlags& emit = state.emit;
  for (const lang::Value& result : state.file_results.as_list()) {
    const lang::Value& file = required(result, "file");
    auto emit_all = [&](std::string_view kind, const lang::List& items) {
      for (const lang::Value& item : items) records.push_back(file_level_record(kind, file, item));
    };
    if (emit.detections) emit_all("detection", required(result, "detections").as_list());
    if (emit.signatures) emit_all("signature", list_or_empty(result, "signatures"));
    if (emit.context) emit_all("context", required(result, "contexts").as_list());
    if (emit.workflow) emit_all("workflow", required(result, "workflows").as_list());
    if (emit.callgraph) {
      records.push_back(file_level_record("call_graph", file, required(result, "call_graph")));
    }
  }
}

// The sizes are taken once per call, and this one value is then set in every summary record.
lang::Value provenance_of(const AnalyzerState& state) {
  lang::Value files = lang::Value::list();
  for (const lang::Value& result : state.file_results.as_list()) {
    files.append(required(result, "file"));
  }
  lang::Value provenance = lang::Value::dict();
  lang::Dict& fields = provenance.as_dict();
  fields.set("source_files", files);
  fields.set("symbol_table_size", state.symbol_table.as_dict().size());
  fields.set("import_map_size", state.import_map.size());
  fields.set("constant_table_size", state.constant_table.as_dict().size());
  return provenance;
}

lang::Value index_record(const AnalyzerState& state, const lang::Value& provenance) {
  lang::Value symbols = lang::Value::list();
  for (const auto& entry : state.symbol_table.as_dict()) {
    // Lists only the first 100 symbol keys in table order, while symbol_count gives the full size.
    if (symbols.as_list().size() >= kSymbolLimit) break;
    symbols.append(entry.key);
  }
  lang::Value record = lang::Value::dict();
  lang::Dict& fields = record.as_dict();
  fields.set("stage", "global_index");
  fields.set("source_files", *provenance.get("source_files"));
  fields.set("file_count", state.file_results.as_list().size());
  fields.set("symbol_count", state.symbol_table.as_dict().size());
  fields.set("import_count", state.import_map.size());
  fields.set("constant_count", state.constant_table.as_dict().size());
  fields.set("symbols", symbols);
  fields.set("provenance", provenance);
  return record;
}

lang::Value context_record(const AnalyzerState& state, const lang::Value& provenance) {
  std::map<std::string, int64_t> role_counts;
  for (const lang::Value& result : state.file_results.as_list()) {
    for (const lang::Value& context : required(result, "contexts").as_list()) {
      // std::map sorts the roles, so "roles" and "role_counts" come out in alphabetical order.
      // Contexts with no role are skipped.
      if (const lang::Value* role = context.get("role")) ++role_counts[text(*role)];
    }
  }
  lang::Value roles = lang::Value::list();
  lang::Value counts = lang::Value::dict();
  for (const auto& [role, number] : role_counts) {
    roles.append(role);
    counts.as_dict().set(role, number);
  }
  std::set<std::string> imports;
  for (const ImportMap::Entry& entry : state.import_map.entries()) {
    // Each import reads "file:local_name". These keys are unique by construction of the map, and
    // at most 200 sorted keys are listed while import_count reports the full size.
    imports.insert(entry.file + ":" + entry.local_name);
  }
  lang::Value record = lang::Value::dict();
  lang::Dict& fields = record.as_dict();
  fields.set("stage", "global_context");
  fields.set("roles", roles);
  fields.set("role_counts", counts);
  fields.set("imports", sorted_texts(imports, kImportLimit));
  fields.set("import_count", state.import_map.size());
  fields.set("provenance", provenance);
  return record;
}

lang::Value detection_record(const AnalyzerState& state, const lang::Value& provenance) {
  lang::Value summaries = lang::Value::list();
  lang::Value counts = lang::Value::dict();
  for (const lang::Value& result : state.file_results.as_list()) {
    const lang::Value& file = required(result, "file");
    for (const lang::Value& detection : required(result, "detections").as_list()) {
      lang::Value entry = lang::Value::dict();
      lang::Dict& fields = entry.as_dict();
      fields.set("file", file);
      for (std::string_view key : {"library", "call_type", "callee", "function"}) {
        fields.set(key, text_or_empty(detection, key));
      }
      summaries.append(entry);
      const lang::Value* call_type = detection.get("call_type");
      // A detection with no call_type counts as "unknown". Keys keep their first-seen order, for
      // example {"llm": 3, "unknown": 1}.
      count(counts.as_dict(), call_type ? text(*call_type) : "unknown");
    }
  }
  lang::Value record = lang::Value::dict();
  lang::Dict& fields = record.as_dict();
  fields.set("stage", "global_detection");
  fields.set("detections", summaries);
  fields.set("count", summaries.as_list().size());
  fields.set("detection_counts_by_type", counts);
  fields.set("provenance", provenance);
  return record;
}

// A list pattern (node types in order) reads "llm -> tool"; any other value as it is.
lang::Value pattern_text(const lang::Value& workflow) {
  const lang::Value* pattern = workflow.get("pattern");
  if (pattern == nullptr) return "unknown";
  // A missing pattern reads "unknown" and a non-list pattern is returned unchanged. A non-string
  // non-list pattern then raises TypeError in count.
  if (!pattern->is_list()) return *pattern;
  std::vector<std::string> parts;
  for (const lang::Value& part : pattern->as_list()) parts.push_back(text(part));
  return lang::text::join(parts, " -> ");
}

// A workflow's chain is the functions it joins, in the workflow's own order.
lang::Value chain_of(const lang::Value& workflow) {
  lang::Value chain = lang::Value::list();
  // A missing or non-list "functions" gives an empty chain.
  if (const lang::Value* functions = workflow.get("functions"); functions && functions->is_list()) {
    for (const lang::Value& function : functions->as_list()) chain.append(function);
  }
  return chain;
}

lang::Value workflows_record(const AnalyzerState& state, const lang::Value& merged_graph,
                             const lang::Value& provenance) {
  lang::Value patterns = lang::Value::dict();
  lang::Value summaries = lang::Value::list();
  for (const lang::Value& result : state.file_results.as_list()) {
    const lang::Value& file = required(result, "file");
    for (const lang::Value& workflow : required(result, "workflows").as_list()) {
      lang::Value pattern = pattern_text(workflow);
      lang::Value entry = lang::Value::dict();
      lang::Dict& fields = entry.as_dict();
      fields.set("file", file);
      fields.set("workflow_id", text_or_empty(workflow, "workflow_id"));
      fields.set("pattern", pattern);
      fields.set("chain", chain_of(workflow));
      summaries.append(entry);
      count(patterns.as_dict(), text(pattern));
    }
  }
  lang::Value cross_file = lang::Value::list();
  for (const lang::Value& edge : list_or_empty(merged_graph, "edges")) {
    // Edges whose cross_file flag is truthy are copied whole; absent or falsy flags are left out.
    if (const lang::Value* flag = edge.get("cross_file"); flag && *flag) cross_file.append(edge);
  }
  lang::Value record = lang::Value::dict();
  lang::Dict& fields = record.as_dict();
  fields.set("stage", "global_workflows");
  fields.set("patterns", patterns);
  fields.set("workflows", summaries);
  fields.set("count", summaries.as_list().size());
  fields.set("cross_file_edges", cross_file);
  fields.set("cross_file_count", cross_file.as_list().size());
  fields.set("provenance", provenance);
  return record;
}

// graph_id is always "repo_graph". Missing graph parts default to an empty list, or an empty dict
// for the summary.
lang::Value call_graph_record(const lang::Value& merged_graph, const lang::Value& provenance) {
  lang::Value record = lang::Value::dict();
  lang::Dict& fields = record.as_dict();
  fields.set("stage", "global_call_graph");
  fields.set("graph_id", "repo_graph");
  fields.set("files", merged_graph.get_or("files", lang::Value::list()));
  fields.set("nodes", merged_graph.get_or("nodes", lang::Value::list()));
  fields.set("edges", merged_graph.get_or("edges", lang::Value::list()));
  fields.set("summary", merged_graph.get_or("summary", lang::Value::dict()));
  fields.set("provenance", provenance);
  return record;
}

// Prompt definitions keyed by file and line: the first recorded at a place wins.
class PromptDefinitionList {
 public:
  bool record(const lang::Value& file, const lang::Value& line, lang::Value entry) {
    std::string key = lang::repr(file);
    key.push_back('\0');
    key += lang::repr(line);
    if (!seen_.insert(std::move(key)).second) return false;
    entries_.append(std::move(entry));
    return true;
  }
  const lang::Value& entries() const { return entries_; }

 private:
  std::set<std::string> seen_;
  lang::Value entries_ = lang::Value::list();
};

// This is a case-sensitive substring test: "SYSTEM_MSG" matches through SYSTEM and "PROMPTS"
// through PROMPT, but "prompt" does not.
bool is_prompt_related(std::string_view short_name) {
  return std::any_of(std::begin(kPromptKeywords), std::end(kPromptKeywords),
                     [&](std::string_view word) { return lang::text::contains(short_name, word); });
}

void set_when_present(lang::Dict& fields, std::string_view key, const lang::Value& record,
                      std::string_view source_key) {
  const lang::Value* value = record.get(source_key);
  // Falsy values such as "", None or 0 are left out, so the key is absent rather than empty.
  if (value && *value) fields.set(key, *value);
}

lang::Value constant_definition(const std::string& qualified_name, const lang::Value& constant) {
  const size_t dot = qualified_name.rfind('.');
  lang::Value entry = lang::Value::dict();
  lang::Dict& fields = entry.as_dict();
  // "pkg.mod.NAME" gives the short name "NAME"; a name without a dot is used whole.
  fields.set("name", dot == std::string::npos ? qualified_name : qualified_name.substr(dot + 1));
  fields.set("qualified_name", qualified_name);
  fields.set("file", text_or_empty(constant, "file"));
  fields.set("line", constant.get_or("line", 0));
  fields.set("hash", text_or_empty(constant, "value_hash"));
  fields.set("raw_text", text_or_empty(constant, "content"));
  set_when_present(fields, "normalized_hash", constant, "value_hash_normalized");
  set_when_present(fields, "template_normalized_hash", constant, "value_hash_template_normalized");
  return entry;
}

lang::Value detection_definition(const lang::Value& detection) {
  const lang::Value name = text_or_empty(detection, "variable_name");
  lang::Value entry = lang::Value::dict();
  lang::Dict& fields = entry.as_dict();
  fields.set("name", name);
  // The qualified name joins function and variable: function "run" with variable "p" gives
  // "run.p". A non-string function raises TypeError.
  fields.set("qualified_name", text(text_or_empty(detection, "function")) + "." + lang::str(name));
  fields.set("file", text_or_empty(detection, "file"));
  fields.set("line", detection.get_or("line", 0));
  fields.set("hash", text_or_empty(detection, "raw_hash"));
  fields.set("is_fstring", detection.get_or("is_fstring", false));
  fields.set("raw_text", text_or_empty(detection, "raw_text"));
  fields.set("normalized_text", text_or_empty(detection, "normalized_text"));
  set_when_present(fields, "normalized_hash", detection, "normalized_hash");
  set_when_present(fields, "template_normalized_hash", detection, "template_normalized_hash");
  return entry;
}

void collect_hash(std::set<std::string>& hashes, const lang::Value* hash) {
  // Falsy hashes, including the empty text that constants without a value carry, are not
  // collected.
  if (hash && *hash) hashes.insert(text(*hash));
}

// A detection uses a prompt when its metadata names one: a literal prompt's hash or an
// imported prompt constant. The preview is the literal's short copy ("prompt_pattern") when
// the metadata pass kept one, else the constant's qualified name.
bool is_prompt_usage(const lang::Value& metadata) {
  // A usage needs either key to be truthy; an empty prompt_hash alone does not count.
  for (std::string_view key : {"prompt_hash", "prompt_reference"}) {
    const lang::Value* value = metadata.get(key);
    if (value && *value) return true;
  }
  return false;
}

std::string prompt_preview(const lang::Value& metadata) {
  // prompt_pattern is preferred over prompt_reference. The first non-empty string is clipped to
  // 100 characters, and neither present gives "".
  for (std::string_view key : {"prompt_pattern", "prompt_reference"}) {
    const lang::Value* value = metadata.get(key);
    if (value && value->is_str() && !value->as_str().empty()) {
      return lang::utf8::slice(value->as_str(), 0, kPreviewLength);
    }
  }
  return "";
}

lang::Value metadata_record(const AnalyzerState& state, const lang::Value& provenance) {
  std::set<std::string> hashes;
  std::set<std::string> models;
  std::set<std::string> indexes;
  lang::Value usages = lang::Value::list();
  // The usage count keeps counting past the 50 listed entries.
  size_t usage_count = 0;
  for (const lang::Value& result : state.file_results.as_list()) {
    const lang::Value& file = required(result, "file");
    for (const lang::Value& detection : required(result, "detections").as_list()) {
      // Non-dict metadata skips the whole detection, including the model and index collection.
      const lang::Value metadata = detection.get_or("metadata", lang::Value::dict());
      if (!metadata.is_dict()) continue;
      if (is_prompt_usage(metadata)) {
        ++usage_count;
        if (usages.as_list().size() < kPromptUsageLimit) {
          lang::Value entry = lang::Value::dict();
          lang::Dict& fields = entry.as_dict();
          fields.set("file", file);
          fields.set("function", text_or_empty(detection, "function"));
          fields.set("prompt_preview", prompt_preview(metadata));
          fields.set("prompt_hash", text_or_empty(metadata, "prompt_hash"));
          usages.append(entry);
        }
        collect_hash(hashes, metadata.get("prompt_hash"));
      }
      // Models and index names come from every detection with dict metadata, not only from prompt
      // usages. Non-string values raise TypeError.
      if (const lang::Value* model = metadata.get("model")) models.insert(text(*model));
      if (const lang::Value* index = metadata.get("index_name")) indexes.insert(text(*index));
    }
  }

  PromptDefinitionList definitions;
  // Constants are recorded before detections. A constant and a prompt.definition detection with
  // the same file and line values therefore keep the constant's entry, and only recorded
  // definitions contribute hashes.
  for (const auto& [qualified_name, constant] : state.constant_table.as_dict()) {
    const size_t dot = qualified_name.rfind('.');
    const std::string_view short_name = dot == std::string::npos
                                            ? std::string_view(qualified_name)
                                            : std::string_view(qualified_name).substr(dot + 1);
    if (!is_prompt_related(short_name)) continue;
    if (definitions.record(text_or_empty(constant, "file"), constant.get_or("line", 0),
                           constant_definition(qualified_name, constant))) {
      collect_hash(hashes, constant.get("value_hash"));
    }
  }
  for (const lang::Value& result : state.file_results.as_list()) {
    for (const lang::Value& detection : required(result, "detections").as_list()) {
      const lang::Value* call_type = detection.get("call_type");
      // Only detections whose call_type equals "prompt.definition" become definitions.
      if (call_type == nullptr || !(*call_type == lang::Value("prompt.definition"))) continue;
      if (definitions.record(text_or_empty(detection, "file"), detection.get_or("line", 0),
                             detection_definition(detection))) {
        collect_hash(hashes, detection.get("raw_hash"));
      }
    }
  }

  lang::Value counts = lang::Value::dict();
  lang::Dict& count_fields = counts.as_dict();
  count_fields.set("prompt_usages", usage_count);
  count_fields.set("prompt_definitions", definitions.entries().as_list().size());
  count_fields.set("unique_hashes", hashes.size());
  count_fields.set("models", models.size());
  count_fields.set("indexes", indexes.size());

  lang::Value record = lang::Value::dict();
  lang::Dict& fields = record.as_dict();
  fields.set("stage", "global_metadata");
  fields.set("prompts", usages);
  fields.set("prompt_definitions", definitions.entries());
  // The unique hashes merge usage prompt hashes, recorded constants' value hashes and recorded
  // detections' raw hashes.
  fields.set("unique_prompt_hashes", sorted_texts(hashes));
  fields.set("models", sorted_texts(models));
  fields.set("indexes", sorted_texts(indexes));
  fields.set("counts", counts);
  fields.set("provenance", provenance);
  return record;
}

}  // namespace

// "global-only" leaves out the file records and "file-only" returns only them. Any other mode
// gives the file records followed by the six summaries in a fixed order.
lang::Value build_global_stages(const AnalyzerState& state, const lang::Value& merged_graph,
                                std::string_view emit_mode) {
  lang::Value records = lang::Value::list();
  lang::List& out = records.as_list();
  // Provenance is built once, even for "file-only", which returns before using it.
  const lang::Value provenance = provenance_of(state);
  if (emit_mode != "global-only") append_file_records(state, out);
  if (emit_mode == "file-only") return records;
  out.push_back(index_record(state, provenance));
  out.push_back(context_record(state, provenance));
  out.push_back(detection_record(state, provenance));
  out.push_back(workflows_record(state, merged_graph, provenance));
  out.push_back(call_graph_record(merged_graph, provenance));
  out.push_back(metadata_record(state, provenance));
  return records;
}

}  // namespace kestrun::scanner::ast_scanner::global
