#include "scanner/core/ast_scanner/driver/renderings.h"

#include <vector>

#include "lang/errors.h"
#include "lang/json.h"
#include "lang/repr.h"
#include "lang/text.h"

namespace kestrun::scanner::ast_scanner {

namespace {

constexpr size_t kWritePiece = 1 << 20;

std::string repeat(std::string_view unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

const std::string& heavy_rule() {
  static const std::string rule = repeat("=", 80);
  return rule;
}

const std::string& light_rule() {
  static const std::string rule = repeat("\u2500", 80);
  return rule;
}

const lang::Value& field(const lang::Value& record, std::string_view key) {
  const lang::Value* value = record.is_dict() ? record.get(key) : nullptr;
  if (!value) throw lang::PyError(lang::PyErrorKind::KeyError, std::string(key));
  return *value;
}

std::string text_of(const lang::Value& record, std::string_view key) {
  return lang::str(field(record, key));
}

std::string text_or(const lang::Value& record, std::string_view key, const lang::Value& fallback) {
  const lang::Value* value = record.is_dict() ? record.get(key) : nullptr;
  return lang::str(value ? *value : fallback);
}

std::string title_kind(const lang::Value& record) {
  const lang::Value& kind = field(record, "symbol_kind");
  if (!kind.is_str()) {
    throw lang::PyError(
        lang::PyErrorKind::AttributeError,
        "'" + std::string(lang::type_name(kind)) + "' object has no attribute 'title'");
  }
  return lang::text::title(kind.as_str());
}

bool stage_is(const lang::Value& record, std::string_view stage) {
  const lang::Value* value = record.is_dict() ? record.get("stage") : nullptr;
  return value && value->is_str() && value->as_str() == stage;
}

void section_header(std::vector<std::string>& out, const std::string& title) {
  out.push_back("\n" + light_rule());
  out.push_back(title);
  out.push_back(light_rule() + "\n");
}

std::string pretty_report(const lang::Value& results) {
  const lang::List& records = results.as_list();
  if (records.empty()) return "No results found.";
  std::vector<const lang::Value*> contexts, signatures, detections;
  for (const lang::Value& record : records) {
    if (stage_is(record, "context")) contexts.push_back(&record);
    if (stage_is(record, "signature")) signatures.push_back(&record);
    if (stage_is(record, "detection")) detections.push_back(&record);
  }
  std::vector<std::string> out;
  out.push_back("\n" + heavy_rule());
  out.push_back("AST Scanner Analysis Report");
  out.push_back(heavy_rule() + "\n");
  if (!contexts.empty()) {
    out.push_back("Context-Enriched Signatures: " + std::to_string(contexts.size()));
  }
  if (!signatures.empty()) out.push_back("Plain Signatures: " + std::to_string(signatures.size()));
  if (!detections.empty()) out.push_back("Detections: " + std::to_string(detections.size()));
  out.push_back("Total Records: " + std::to_string(records.size()) + "\n");
  if (!contexts.empty()) {
    section_header(out, "CONTEXT-ENRICHED SIGNATURES (with semantic roles)");
    size_t number = 0;
    for (const lang::Value* record : contexts) {
      out.push_back("\n[" + std::to_string(++number) + "] " + title_kind(*record) + ": " +
                    text_of(*record, "qualified_name"));
      out.push_back("  Role: " + text_of(*record, "role"));
      out.push_back("  Line: " + text_of(*record, "line"));
    }
  }
  if (!signatures.empty()) {
    section_header(out, "PLAIN SIGNATURES");
    size_t number = 0;
    for (const lang::Value* record : signatures) {
      out.push_back("\n[" + std::to_string(++number) + "] " + title_kind(*record) + ": " +
                    text_of(*record, "qualified_name"));
      out.push_back("  Line: " + text_of(*record, "line"));
    }
  }
  if (!detections.empty()) {
    section_header(out, "DETECTIONS (LLM/Tool calls)");
    size_t number = 0;
    for (const lang::Value* record : detections) {
      out.push_back("\n[" + std::to_string(++number) + "] " + text_of(*record, "call_type") + ": " +
                    text_of(*record, "callee"));
      out.push_back("  Function: " + text_of(*record, "function"));
      out.push_back("  Line: " + text_of(*record, "line"));
    }
  }
  out.push_back("\n" + heavy_rule() + "\n");
  return lang::text::join(out, "\n");
}

// A sequence field of the graph, or none when absent.
const lang::List& list_or_empty(const lang::Value& map, std::string_view key) {
  static const lang::List empty;
  const lang::Value* value = map.is_dict() ? map.get(key) : nullptr;
  if (!value) return empty;
  if (!value->is_list()) {
    throw lang::PyError(lang::PyErrorKind::TypeError,
                        "'" + std::string(lang::type_name(*value)) + "' object is not a list");
  }
  return value->as_list();
}

void require_map(const lang::Value& value) {
  if (!value.is_dict()) {
    throw lang::PyError(
        lang::PyErrorKind::AttributeError,
        "'" + std::string(lang::type_name(value)) + "' object has no attribute 'get'");
  }
}

}  // namespace

void write_json_lines(const lang::Value& records, const lang::path::ContentWriter& write) {
  std::string piece;
  bool first = true;
  for (const lang::Value& record : records.as_list()) {
    if (!first) piece.push_back('\n');
    first = false;
    lang::json_dump_append(piece, record);
    if (piece.size() >= kWritePiece) {
      write(piece);
      piece.clear();
    }
  }
  if (!piece.empty()) write(piece);
}

std::string json_lines(const lang::Value& records) {
  std::string out;
  write_json_lines(records, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

void write_output(const std::string& output_path, const lang::Value& results,
                  std::string_view format_type) {
  if (format_type == "jsonl") {
    lang::path::write_file(output_path, [&results](const lang::path::ContentWriter& write) {
      write_json_lines(results, write);
    });
    return;
  }
  lang::path::write_file(output_path, format_output(results, format_type));
}

std::string format_output(const lang::Value& results, std::string_view format_type) {
  if (format_type == "json") {
    lang::JsonOptions options;
    options.indent = 2;
    return lang::json_dumps(results, options);
  }
  if (format_type == "jsonl") return json_lines(results);
  if (format_type == "pretty") return pretty_report(results);
  throw lang::PyError(lang::PyErrorKind::ValueError,
                      "Unknown format type: " + std::string(format_type));
}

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
  const lang::List& files = list_or_empty(global_graph, "files");
  if (!files.empty()) {
    section_header(out, "FILES (" + std::to_string(files.size()) + ")");
    size_t number = 0;
    for (const lang::Value& file : files) {
      require_map(file);
      out.push_back(std::string("[") + std::to_string(++number) + "] " +
                    text_or(file, "module", empty_text));
      out.push_back("    " + text_or(file, "path", empty_text));
    }
  }
  const lang::List& nodes = list_or_empty(global_graph, "nodes");
  if (!nodes.empty()) {
    section_header(out, "NODES (" + std::to_string(nodes.size()) + ")");
    for (size_t i = 0; i < nodes.size() && i < 20; ++i) {
      require_map(nodes[i]);
      out.push_back(std::string("[") + std::to_string(i + 1) + "] " +
                    text_or(nodes[i], "id", empty_text));
      out.push_back("    Role: " + text_or(nodes[i], "role", lang::Value("unknown")));
      out.push_back("    File: " + text_or(nodes[i], "module", empty_text));
    }
    if (nodes.size() > 20) {
      out.push_back("\n... and " + std::to_string(nodes.size() - 20) + " more nodes");
    }
  }
  std::vector<const lang::Value*> cross_file;
  for (const lang::Value& edge : list_or_empty(global_graph, "edges")) {
    require_map(edge);
    if (edge.get_or("cross_file", false)) cross_file.push_back(&edge);
  }
  if (!cross_file.empty()) {
    section_header(out, "CROSS-FILE EDGES (" + std::to_string(cross_file.size()) + ")");
    for (size_t i = 0; i < cross_file.size() && i < 15; ++i) {
      const lang::Value& edge = *cross_file[i];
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
