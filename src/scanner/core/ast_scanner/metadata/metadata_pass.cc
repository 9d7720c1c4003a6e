/*
 * Attaches per-call metadata to a file's detection records. find_metadata reuses the scanner's
 * parse when it matches the text and path, otherwise parses anew, and builds one MetadataPass. For
 * each record, the pass picks a family by call_type, finds the record's ArgData by feature id and
 * calls that family's extractor. Facts that depend only on the line are cached per line and
 * family, and the line-to-node map is built only when first needed. extract_metadata then pairs
 * the results back onto copies of the records.
 */
#include "scanner/core/ast_scanner/metadata/metadata_pass.h"

#include <optional>
#include <string>
#include <unordered_map>

#include "lang/errors.h"
#include "lang/repr.h"
#include "scanner/core/ast_scanner/logger.h"
#include "scanner/core/ast_scanner/metadata/line_map.h"
#include "scanner/core/ast_scanner/metadata/llm_metadata.h"
#include "scanner/core/ast_scanner/metadata/retriever_metadata.h"
#include "scanner/core/ast_scanner/metadata/source_window.h"
#include "scanner/core/ast_scanner/metadata/tool_metadata.h"
#include "scanner/core/ast_scanner/metadata/validator_metadata.h"
#include "syntax/parser.h"

namespace kestrun::scanner::ast_scanner {

namespace {

std::string_view text_field(const lang::Dict& record, std::string_view key) {
  const lang::Value* value = record.find(key);
  return value && value->is_str() ? std::string_view(value->as_str()) : std::string_view();
}

// A missing or non-integer line reads as 0, except that a bool counts as the integer it equals, as
// in Python.
int64_t line_of(const lang::Dict& record) {
  const lang::Value* line = record.find("line");
  if (!line) return 0;
  if (line->is_int()) return line->as_int();
  if (line->is_bool()) return line->as_bool() ? 1 : 0;
  return 0;
}

// ArgData by feature id (its repr, so that ids of any kind index apart); the last one wins.
std::unordered_map<std::string, lang::Value> index_args_data(const lang::Value& args_data) {
  std::unordered_map<std::string, lang::Value> index;
  if (!args_data.is_list()) return index;
  for (const lang::Value& entry : args_data.as_list()) {
    const lang::Value* id = entry.is_dict() ? entry.get("feature_id") : nullptr;
    // Entries that are not dicts, or that have no feature_id, are skipped.
    if (id) index[lang::repr(*id)] = entry;
  }
  return index;
}

// Records are read as the interpreter's dict.get would read them.
const lang::Dict& record_fields(const lang::Value& record) {
  if (!record.is_dict()) {
    // The first non-dict record throws here, which ends the whole pass.
    throw lang::PyError(lang::PyErrorKind::AttributeError, "detection records must be dicts");
  }
  return record.as_dict();
}

const lang::List& items_of(const lang::Value& sequence) {
  // A tuple is accepted like a list; any other kind raises TypeError.
  if (sequence.is_list()) return sequence.as_list();
  if (sequence.is_tuple()) return sequence.as_tuple();
  throw lang::PyError(lang::PyErrorKind::TypeError, "detections must be a list");
}

class MetadataPass {
 public:
  MetadataPass(const lang::Value& args_data, std::string_view source_code, syntax::Node tree)
      : args_by_feature_(index_args_data(args_data)), tree_(tree), source_(source_code) {}

  // The family goes by the call type, except that a callee named like a judge makes any
  // record that is not an LLM or retriever call a validator.
  lang::Value metadata_of(const lang::Dict& record) {
    std::string_view call_type = text_field(record, "call_type");
    const int64_t line = line_of(record);
    const lang::Value arg_data = arg_data_of(record);
    // The substring tests run in this order. So a call_type containing both "llm" and "tool" is
    // handled as LLM, and a judge-named callee whose call_type mentions only "tool" still becomes
    // a validator.
    if (call_type.find("llm") != call_type.npos) {
      return extract_llm_metadata(
          arg_data, line_facts(llm_lines_, line, [&] { return llm_line_facts(nodes(line)); }));
    }
    if (call_type.find("retriever") != call_type.npos) {
      return extract_retriever_metadata(arg_data, line_facts(retriever_lines_, line, [&] {
                                          return retriever_line_facts(line, nodes(line), source_);
                                        }));
    }
    if (call_type.find("validator") != call_type.npos ||
        is_validator_function(text_field(record, "callee"))) {
      return extract_validator_metadata(arg_data, line_facts(validator_lines_, line, [&] {
                                          return validator_line_facts(line, nodes(line), source_);
                                        }));
    }
    if (call_type.find("tool") != call_type.npos) return extract_tool_metadata(arg_data);
    return lang::Value::dict();
  }

 private:
  lang::Value arg_data_of(const lang::Dict& record) const {
    lang::Value arg_data = lang::Value::dict();
    const lang::Value* id = record.find("feature_id");
    // A record without feature_id is looked up as if its id were the empty text.
    auto found = args_by_feature_.find(lang::repr(id ? *id : lang::Value("")));
    if (found != args_by_feature_.end()) arg_data = found->second;
    // The placeholder stays the empty dict when no ArgData matched. The record's own "arguments"
    // are then wrapped under that same key, so keyword_args_of finds them at the usual path;
    // without them, the empty dict is returned.
    if (!arg_data) {
      if (const lang::Value* arguments = record.find("arguments")) {
        arg_data = lang::Value::dict();
        arg_data.as_dict().set("arguments", *arguments);
      }
    }
    return arg_data;
  }

  // Built on first use: most files have no record whose facts need the tree.
  std::span<const syntax::Node> nodes(int64_t line) {
    // Once built, the map answers every later line without walking the tree again.
    if (!line_map_) line_map_ = build_line_to_node_map(tree_);
    return line_map_->nodes(line);
  }

  template <typename Facts, typename Find>
  static const Facts& line_facts(std::unordered_map<int64_t, Facts>& cache, int64_t line,
                                 Find find) {
    auto found = cache.find(line);
    // find() is called only when the line is absent. References into an unordered_map stay valid
    // across later inserts, so the returned reference may be held while other lines are cached.
    if (found == cache.end()) found = cache.emplace(line, find()).first;
    return found->second;
  }

  std::unordered_map<std::string, lang::Value> args_by_feature_;
  syntax::Node tree_;
  std::optional<LineMap> line_map_;
  SourceLines source_;
  std::unordered_map<int64_t, lang::Value> llm_lines_;
  std::unordered_map<int64_t, lang::Value> retriever_lines_;
  std::unordered_map<int64_t, ValidatorLineFacts> validator_lines_;
};

}  // namespace

std::optional<std::vector<std::optional<lang::Value>>> find_metadata(std::string_view file_path,
                                                                     const lang::Value& detections,
                                                                     const lang::Value& args_data,
                                                                     std::string_view source_code,
                                                                     const ParsedSource* scanned) {
  std::optional<syntax::Tree> parsed;
  const syntax::Tree* tree = nullptr;
  // The scanner's tree is reused only when it was parsed from this very text under this path.
  // Otherwise the source is parsed here, and parsed keeps that tree alive until the pass ends.
  if (scanned && scanned->source == source_code && scanned->file_path == file_path) {
    tree = &scanned->tree;
  } else {
    try {
      parsed = syntax::parse(source_code, file_path);
    } catch (const syntax::ParseError& error) {
      // Only syntax errors end the pass quietly; any other parse failure propagates to the caller.
      if (error.kind() != syntax::ParseError::Kind::Syntax) throw;
      module_logger().warning("Cannot extract metadata due to syntax error in " +
                              std::string(file_path));
      return std::nullopt;
    }
    tree = &*parsed;
  }
  MetadataPass pass(args_data, source_code, tree->root());
  std::vector<std::optional<lang::Value>> found;
  for (const lang::Value& record : items_of(detections)) {
    lang::Value metadata = pass.metadata_of(record_fields(record));
    // An empty result becomes nullopt, so found has exactly one entry per record, in record order.
    if (metadata.as_dict().empty()) {
      found.emplace_back();
    } else {
      found.emplace_back(std::move(metadata));
    }
  }
  return found;
}

lang::Value with_metadata(const lang::Value& record, const std::optional<lang::Value>& metadata) {
  lang::Value copy = lang::Value::dict();
  // A new dict receives the record's entries, so adding "metadata" never changes the caller's
  // record.
  for (const auto& entry : record_fields(record)) copy.as_dict().set(entry.key, entry.value);
  if (metadata) copy.as_dict().set("metadata", *metadata);
  return copy;
}

lang::Value extract_metadata(std::string_view file_path, const lang::Value& detections,
                             const lang::Value& args_data, std::string_view source_code,
                             const ParsedSource* scanned) {
  auto found = find_metadata(file_path, detections, args_data, source_code, scanned);
  if (!found) return detections;
  const lang::List& records = items_of(detections);
  lang::Value out = lang::Value::list();
  // items_of yields the same records that find_metadata iterated, so found[i] belongs to
  // records[i].
  for (size_t i = 0; i < records.size(); ++i) out.append(with_metadata(records[i], (*found)[i]));
  return out;
}

}  // namespace kestrun::scanner::ast_scanner
