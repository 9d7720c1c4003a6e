/*
 * Turns result records into indented JSON, JSON lines or a pretty report, and renders a global
 * graph map as a pretty report. format_output works on the ResultRecords interface, with
 * ValueRecords adapting a plain lang::Value list. write_output streams JSON lines to a file in
 * chunks and builds the other formats whole. Records that lack a field the pretty reports need, or
 * hold the wrong type, raise lang::PyError of kind KeyError or AttributeError, and an unknown
 * format raises ValueError.
 */
#include "scanner/core/ast_scanner/driver/renderings.h"

#include <functional>
#include <vector>

#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/json.h"
#include "lang/repr.h"
#include "lang/text.h"

namespace kestrun::scanner::ast_scanner {

namespace {

// Flush threshold for write_json_lines: 1 << 20 is 1,048,576 bytes, and a chunk is handed on once
// it reaches that size after a whole record.
constexpr size_t kWriteChunk = 1 << 20;

std::string repeat(std::string_view unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// Built once on first use and reused by every report; both rules are 80 repeats of their unit.
const std::string& heavy_rule() {
  static const std::string rule = repeat("=", 80);
  return rule;
}

const std::string& light_rule() {
  static const std::string rule = repeat("\u2500", 80);
  return rule;
}

// A list of core values: a record that is no map has no fields.
class ValueRecords : public ResultRecords {
 public:
  // Keeps a reference, so the list must outlive the adapter; format_output(const lang::Value&)
  // builds it as a temporary for one call.
  explicit ValueRecords(const lang::Value& records) : records_(records) {}
  lang::Value values() const override { return records_; }
  size_t size() const override { return records_.as_list().size(); }
  // A non-map record and a missing key both give nullopt.
  std::optional<lang::Value> field(size_t index, std::string_view key) const override {
    const lang::Value& record = records_.as_list()[index];
    const lang::Value* value = record.is_dict() ? record.get(key) : nullptr;
    if (!value) return std::nullopt;
    return *value;
  }

 private:
  const lang::Value& records_;
};

// Falls back when the record is not a map or lacks the key; whichever value is chosen is printed
// with lang::str.
std::string text_or(const lang::Value& record, std::string_view key, const lang::Value& fallback) {
  const lang::Value* value = record.is_dict() ? record.get(key) : nullptr;
  return lang::str(value ? *value : fallback);
}

// The embedded newlines leave a blank line above and below the section once the lines are joined.
void section_header(std::vector<std::string>& out, const std::string& title) {
  out.push_back("\n" + light_rule());
  out.push_back(title);
  out.push_back(light_rule() + "\n");
}

// The fields of the report's records, read the way record[key] reads them.
class ReportRecords {
 public:
  explicit ReportRecords(const ResultRecords& records) : records_(records) {}

  // A missing field throws KeyError carrying the key name, so a report stops at the first
  // incomplete record and returns nothing.
  std::string text(size_t record, std::string_view key) const {
    return lang::str(required(record, key));
  }

  // A non-string symbol_kind raises an AttributeError naming the value's type, as a missing title
  // method would.
  std::string title_kind(size_t record) const {
    const lang::Value kind = required(record, "symbol_kind");
    if (!kind.is_str()) {
      throw lang::PyError(
          lang::PyErrorKind::AttributeError,
          "'" + std::string(lang::type_name(kind)) + "' object has no attribute 'title'");
    }
    return lang::text::title(kind.as_str());
  }

 private:
  lang::Value required(size_t record, std::string_view key) const {
    std::optional<lang::Value> value = records_.field(record, key);
    if (!value) throw lang::PyError(lang::PyErrorKind::KeyError, std::string(key));
    return std::move(*value);
  }

  const ResultRecords& records_;
};

// Records are sorted into sections by a string "stage" of context, signature or detection; records
// without such a stage still count toward Total Records but are not listed. Each section numbers
// its entries from 1.
std::string pretty_report(const ResultRecords& results) {
  if (results.size() == 0) return "No results found.";
  const ReportRecords records(results);
  std::vector<size_t> contexts, signatures, detections;
  for (size_t record = 0; record < results.size(); ++record) {
    const std::optional<lang::Value> stage = results.field(record, "stage");
    if (!stage || !stage->is_str()) continue;
    if (stage->as_str() == "context") contexts.push_back(record);
    if (stage->as_str() == "signature") signatures.push_back(record);
    if (stage->as_str() == "detection") detections.push_back(record);
  }
  std::vector<std::string> out;
  out.push_back("\n" + heavy_rule());
  out.push_back("AST Scanner Analysis Report");
  out.push_back(heavy_rule() + "\n");
  // Count lines appear only for non-empty groups; Total Records is always printed, and its
  // trailing newline leaves a blank line after the join.
  if (!contexts.empty()) {
    out.push_back("Context-Enriched Signatures: " + std::to_string(contexts.size()));
  }
  if (!signatures.empty()) out.push_back("Plain Signatures: " + std::to_string(signatures.size()));
  if (!detections.empty()) out.push_back("Detections: " + std::to_string(detections.size()));
  out.push_back("Total Records: " + std::to_string(results.size()) + "\n");
  if (!contexts.empty()) {
    section_header(out, "CONTEXT-ENRICHED SIGNATURES (with semantic roles)");
    size_t number = 0;
    for (size_t record : contexts) {
      out.push_back("\n[" + std::to_string(++number) + "] " + records.title_kind(record) + ": " +
                    records.text(record, "qualified_name"));
      out.push_back("  Role: " + records.text(record, "role"));
      out.push_back("  Line: " + records.text(record, "line"));
    }
  }
  if (!signatures.empty()) {
    section_header(out, "PLAIN SIGNATURES");
    size_t number = 0;
    for (size_t record : signatures) {
      out.push_back("\n[" + std::to_string(++number) + "] " + records.title_kind(record) + ": " +
                    records.text(record, "qualified_name"));
      out.push_back("  Line: " + records.text(record, "line"));
    }
  }
  if (!detections.empty()) {
    section_header(out, "DETECTIONS (LLM/Tool calls)");
    size_t number = 0;
    for (size_t record : detections) {
      out.push_back("\n[" + std::to_string(++number) + "] " + records.text(record, "call_type") +
                    ": " + records.text(record, "callee"));
      out.push_back("  Function: " + records.text(record, "function"));
      out.push_back("  Line: " + records.text(record, "line"));
    }
  }
  out.push_back("\n" + heavy_rule() + "\n");
  return lang::text::join(out, "\n");
}

// value[:limit], ahead of the loop over it: a map takes the slice for a key, which it lacks.
void require_sliceable(const lang::Value& value, size_t limit) {
  // Runs before the loop so that a map of nodes fails here, before any node is printed; any
  // non-map value passes.
  if (value.is_dict()) {
    throw lang::PyError(lang::PyErrorKind::KeyError,
                        "slice(None, " + std::to_string(limit) + ", None)");
  }
}

void require_map(const lang::Value& value) {
  // Raises the AttributeError that calling get on a non-map would, naming the value's type.
  if (!value.is_dict()) {
    throw lang::PyError(
        lang::PyErrorKind::AttributeError,
        "'" + std::string(lang::type_name(value)) + "' object has no attribute 'get'");
  }
}

// The records' lines appended to `text`; `after_record` sees the text after each record, so a
// writer can hand it on and empty it.
void append_json_lines(std::string& text, const lang::Value& records,
                       const std::function<void(std::string&)>& after_record) {
  // The separator goes before every record but the first, so there is no trailing newline: two
  // records give "{...}\n{...}". after_record runs once each record's JSON is appended.
  bool first = true;
  for (const lang::Value& record : records.as_list()) {
    if (!first) text.push_back('\n');
    first = false;
    lang::json_dump_append(text, record);
    after_record(text);
  }
}

}  // namespace

void write_json_lines(const lang::Value& records, const lang::path::ContentWriter& write) {
  std::string chunk;
  append_json_lines(chunk, records, [&write](std::string& text) {
    // Buffered text is written only after a whole record and once it reaches kWriteChunk; the next
    // record's newline then starts the fresh buffer, so the written pieces join back into the text
    // json_lines would build.
    if (text.size() < kWriteChunk) return;
    write(text);
    text.clear();
  });
  // The remainder is written only if non-empty, so an empty record list never calls write.
  if (!chunk.empty()) write(chunk);
}

std::string json_lines(const lang::Value& records) {
  std::string out;
  append_json_lines(out, records, [](std::string&) {});
  return out;
}

void write_output(const std::string& output_path, const lang::Value& results,
                  std::string_view format_type) {
  // jsonl streams through a writer callback, while other formats build the whole text first;
  // format_output is evaluated before write_file is called, so an unknown format raises ValueError
  // before the file is touched.
  if (format_type == "jsonl") {
    lang::path::write_file(output_path, [&results](const lang::path::ContentWriter& write) {
      write_json_lines(results, write);
    });
    return;
  }
  lang::path::write_file(output_path, format_output(results, format_type));
}

std::string format_output(const ResultRecords& results, std::string_view format_type) {
  // json indents by 2, jsonl gives exactly json_lines' text, pretty goes through ReportRecords,
  // and any other name raises ValueError.
  if (format_type == "json") {
    lang::JsonOptions options;
    options.indent = 2;
    return lang::json_dumps(results.values(), options);
  }
  if (format_type == "jsonl") return json_lines(results.values());
  if (format_type == "pretty") return pretty_report(results);
  throw lang::PyError(lang::PyErrorKind::ValueError,
                      "Unknown format type: " + std::string(format_type));
}

std::string format_output(const lang::Value& results, std::string_view format_type) {
  return format_output(ValueRecords(results), format_type);
}

// The graph itself and its summary must be maps, as must each file, each listed node and every
// edge; summary counts that are missing print 0.
std::string format_global_graph_pretty(const lang::Value& global_graph) {
  require_map(global_graph);
  std::vector<std::string> out;
  out.push_back("\n" + heavy_rule());
  out.push_back("GLOBAL MULTI-FILE ANALYSIS REPORT");
  out.push_back(heavy_rule() + "\n");
  const lang::Value summary = global_graph.get_or("summary", lang::Value::dict());
  require_map(summary);
  const lang::Value zero(int64_t{0});
  out.push_back("Files Analyzed: " + text_or(summary, "file_count", zero));
  out.push_back("Total Nodes: " + text_or(summary, "node_count", zero));
  out.push_back("Total Edges: " + text_or(summary, "edge_count", zero));
  out.push_back("Cross-File Edges: " + text_or(summary, "cross_file_edges", zero));
  out.push_back("Symbols Indexed: " + text_or(summary, "symbol_count", zero));
  out.push_back("Imports Resolved: " + text_or(summary, "import_count", zero));
  out.push_back("Constants Found: " + text_or(summary, "constant_count", zero) + "\n");

  const lang::Value empty_text("");
  const lang::Value files = global_graph.get_or("files", lang::Value::list());
  // files, nodes and edges default to empty lists, and an empty value skips its section.
  if (files) {
    section_header(out, "FILES (" + std::to_string(lang::dynamic::length(files)) + ")");
    size_t number = 0;
    lang::dynamic::for_each(files, [&](const lang::Value& file) {
      require_map(file);
      out.push_back(std::string("[") + std::to_string(++number) + "] " +
                    text_or(file, "module", empty_text));
      out.push_back("    " + text_or(file, "path", empty_text));
    });
  }
  const lang::Value all_nodes = global_graph.get_or("nodes", lang::Value::list());
  if (all_nodes) {
    const size_t node_count = lang::dynamic::length(all_nodes);
    section_header(out, "NODES (" + std::to_string(node_count) + ")");
    require_sliceable(all_nodes, 20);
    size_t number = 0;
    // Returning from the callback only skips that node, so iteration goes on but nodes after the
    // 20th are neither printed nor checked with require_map. Example: 23 nodes list [1] to [20],
    // then "... and 3 more nodes".
    lang::dynamic::for_each(all_nodes, [&](const lang::Value& node) {
      if (number == 20) return;
      require_map(node);
      out.push_back(std::string("[") + std::to_string(++number) + "] " +
                    text_or(node, "id", empty_text));
      out.push_back("    Role: " + text_or(node, "role", lang::Value("unknown")));
      out.push_back("    File: " + text_or(node, "module", empty_text));
    });
    if (node_count > 20) {
      out.push_back("\n... and " + std::to_string(node_count - 20) + " more nodes");
    }
  }
  std::vector<lang::Value> cross_file;
  const lang::Value edges = global_graph.get_or("edges", lang::Value::list());
  // Every edge is checked with require_map, shown or not; those with a truthy "cross_file" are
  // collected in their original order.
  lang::dynamic::for_each(edges, [&](const lang::Value& edge) {
    require_map(edge);
    if (edge.get_or("cross_file", false)) cross_file.push_back(edge);
  });
  if (!cross_file.empty()) {
    section_header(out, "CROSS-FILE EDGES (" + std::to_string(cross_file.size()) + ")");
    // Shows at most 15 cross-file edges, so 18 end with "... and 3 more cross-file edges"; a
    // missing confidence falls back to 0.0.
    for (size_t i = 0; i < cross_file.size() && i < 15; ++i) {
      const lang::Value& edge = cross_file[i];
      out.push_back(std::string("[") + std::to_string(i + 1) + "] " +
                    text_or(edge, "from", empty_text) + " \u2192 " +
                    text_or(edge, "to", empty_text));
      out.push_back("    Label: " + text_or(edge, "label", empty_text));
      out.push_back("    Confidence: " + text_or(edge, "confidence", lang::Value(0.0)));
    }
    if (cross_file.size() > 15) {
      out.push_back("\n... and " + std::to_string(cross_file.size() - 15) +
                    " more cross-file edges");
    }
  }
  out.push_back("\n" + heavy_rule() + "\n");
  return lang::text::join(out, "\n");
}

}  // namespace kestrun::scanner::ast_scanner
