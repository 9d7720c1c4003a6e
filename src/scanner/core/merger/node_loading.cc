/*
 * Loads a JSON Lines file of source-analysis records and turns them into a list of merger nodes.
 * load_ast_nodes feeds each decoded record to a NodeCollector. add_record uses the record's stage
 * to choose what becomes a node: call-graph node lists, global prompt definitions, context or
 * detection records, or any record that carries an id. Each candidate is shaped by
 * normalize_ast_node or prompt_definition_node, and the collector keeps the first node for each
 * id, in file order.
 */
#include "scanner/core/merger/node_loading.h"

#include <array>
#include <string>
#include <unordered_set>

#include "host/console.h"
#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/hash.h"
#include "lang/json_lines.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "scanner/core/merger/paths.h"
#include "scanner/core/merger/record_reads.h"

namespace kestrun::scanner::merger {

using lang::Value;

namespace {

// Each standard key with the record keys it is taken from, most preferred first; a trailing
// "metadata." key is read from the record's metadata map.
struct StandardKey {
  std::string_view name;
  std::array<std::string_view, 4> sources;
};

// The order of this array is the key order of every normalized node. Entry 0 (node_id) also
// decides whether a record becomes a node at all. Unused source slots are empty views, and
// preferred stops at the first one.
constexpr std::array<StandardKey, 10> kStandardKeys = {{
    {"node_id", {"node_id", "id", "feature_id"}},
    {"repo_relative_path", {"repo_relative_path", "file", "prompt_file"}},
    {"qualified_name", {"qualified_name", "name", "variable_name"}},
    {"prompt_reference", {"prompt_reference", "metadata.prompt_reference"}},
    {"prompt_file", {"prompt_file", "metadata.prompt_file"}},
    {"function_context", {"function_context", "class_context"}},
    {"node_type", {"node_type", "type", "role", "call_type"}},
    {"raw_hash", {"raw_hash", "metadata.prompt_hash"}},
    {"normalized_hash", {"normalized_hash", "metadata.prompt_hash_normalized"}},
    {"template_normalized_hash", {"template_normalized_hash"}},
}};

// These keys are read only as sources for standard keys and are never copied through under their
// own names. Other source keys, such as "type", "role", "call_type" or "class_context", are copied
// through as extra keys.
constexpr std::array<std::string_view, 6> kNeverPassedThrough = {
    "metadata", "id", "file", "name", "feature_id", "variable_name"};

constexpr std::string_view kMetadataPrefix = "metadata.";
const Value kNoLine(0);

bool is_standard_or_dropped(std::string_view key) {
  for (const StandardKey& standard : kStandardKeys) {
    if (standard.name == key) return true;
  }
  for (std::string_view dropped : kNeverPassedThrough) {
    if (dropped == key) return true;
  }
  return false;
}

// `a or b or ...`: the first non-empty value, else the last one read (null when absent).
Value preferred(const Value& record, const Value& metadata, const StandardKey& standard) {
  // Starts out null, so a standard key whose sources are all absent comes out null. When sources
  // are present but empty, the last one read is kept. For example, {"node_id": "", "id": 0} with
  // no feature_id gives null, but adding feature_id "" gives "".
  Value value;
  for (std::string_view source : standard.sources) {
    if (source.empty()) break;
    value = source.starts_with(kMetadataPrefix)
                ? get(metadata, source.substr(kMetadataPrefix.size()))
                : get(record, source);
    if (value) break;
  }
  return value;
}

std::string prompt_definition_id(const Value& entry) {
  std::string text = lang::str(get(entry, "qualified_name", lang::dynamic::empty_text())) + ":" +
                     lang::str(get(entry, "line", kNoLine));
  // The file keeps apart the same function-local prompt defined in two files.
  const Value file = get(entry, "file");
  if (file) text = norm_repo_path(file) + ":" + text;
  return lang::md5_hex(text).substr(0, 16);
}

class NodeCollector {
 public:
  void add_record(const Value& record) {
    const Value stage = get(record, "stage");
    // A call-graph record without a "nodes" key falls through to the later branches, and can still
    // become a node itself through node_id or id.
    if ((stage == Value("call_graph") || stage == Value("global_call_graph")) &&
        has(record, "nodes")) {
      for (const Value& element : items_of(get(record, "nodes"))) {
        const Value name = get(element, "name", lang::dynamic::empty_text());
        if (get(element, "call_type") == Value("prompt.definition") &&
            text(name, "startswith").starts_with("=")) {
          continue;
        }
        add(normalize_ast_node(element));
      }
    } else if (stage == Value("global_metadata") && has(record, "prompt_definitions")) {
      for (const Value& entry : items_of(get(record, "prompt_definitions"))) {
        add(prompt_definition_node(entry));
      }
    } else if ((stage == Value("context") || stage == Value("detection")) &&
               has(record, "feature_id")) {
      if (stage == Value("detection") && get(record, "call_type") == Value("prompt.definition")) {
        return;
      }
      add(normalize_ast_node(record));
    } else if (has(record, "node_id") || has(record, "id")) {
      add(normalize_ast_node(record));
    }
  }

  // Moves the list out, so take is called once, after the last record has been added.
  Value take() { return std::move(nodes_); }

 private:
  void add(const Value& node) {
    if (node.is_none()) return;
    const Value id = get(node, "node_id");
    // Both a falsy id and a repeated id are dropped, so the first record for each id wins.
    if (!id || !seen_.insert(lang::dynamic::hash_key(id)).second) return;
    nodes_.append(node);
  }

  Value nodes_ = Value::list();
  std::unordered_set<std::string> seen_;
};

}  // namespace

Value normalize_ast_node(const Value& node) {
  // Looked into only when a record's own key is empty, so a malformed value fails there.
  const Value metadata = get(node, "metadata", lang::dynamic::empty_dict());
  // A record with no truthy node_id, id or feature_id yields null before any output is built, and
  // add then drops it.
  if (!preferred(node, metadata, kStandardKeys[0])) return Value();

  Value normalized = Value::dict();
  lang::Dict& out = normalized.as_dict();
  out.reserve(kStandardKeys.size() + node.as_dict().size());
  // The ten standard keys come first, in fixed order. The record's remaining keys follow in their
  // own order, minus the standard names and the dropped keys.
  for (const StandardKey& standard : kStandardKeys) {
    out.set(standard.name, preferred(node, metadata, standard));
  }
  for (const lang::Dict::Entry& entry : node.as_dict()) {
    if (!is_standard_or_dropped(entry.key)) out.set(entry.key, entry.value);
  }
  return normalized;
}

Value prompt_definition_node(const Value& entry) {
  Value node = Value::dict();
  lang::Dict& out = node.as_dict();
  out.set("node_id", prompt_definition_id(entry));
  // The entry's "file" fills both repo_relative_path and prompt_file, and its "name" becomes
  // prompt_reference. Missing values become empty texts rather than null; only function_context is
  // null.
  out.set("repo_relative_path", get(entry, "file", lang::dynamic::empty_text()));
  out.set("qualified_name", get(entry, "qualified_name", lang::dynamic::empty_text()));
  out.set("prompt_reference", get(entry, "name", lang::dynamic::empty_text()));
  out.set("prompt_file", get(entry, "file", lang::dynamic::empty_text()));
  out.set("function_context", Value());
  out.set("node_type", "prompt.constant");
  out.set("raw_hash", get(entry, "hash", lang::dynamic::empty_text()));
  out.set("normalized_hash", get(entry, "normalized_hash", lang::dynamic::empty_text()));
  out.set("template_normalized_hash",
          get(entry, "template_normalized_hash", lang::dynamic::empty_text()));
  return node;
}

Value load_ast_nodes(std::string_view ast_path) {
  NodeCollector collector;
  lang::for_each_json_line(
      ast_path, [&collector](size_t, Value record) { collector.add_record(record); },
      [](size_t line_number, const lang::JsonDecodeError& error) {
        host::print_out("Warning: Skipping invalid JSON at line " + std::to_string(line_number) +
                        ": " + error.what());
      });
  return collector.take();
}

}  // namespace kestrun::scanner::merger
