/*
 * Runs the multi-file scan: collects the project's files, analyses each one with the scanner and
 * extractor that ModuleNames supplies, then passes the merged graph through prompt linking and,
 * unless the mode is "legacy", the global stages. Each whole-project step goes through a ScanSteps
 * object. OwnScanSteps forwards these steps to the global functions on one AnalyzerState, where
 * file results and symbol indexes build up before merging reads them. During the per-file loop the
 * host's recursion limit is at least 2000, and a file whose analysis throws is logged and skipped
 * unless the host says the error must propagate.
 */
#include "scanner/core/ast_scanner/global/scan_all.h"

#include <algorithm>
#include <memory>

#include "lang/path.h"
#include "scanner/core/ast_scanner/global/analysis_host.h"
#include "scanner/core/ast_scanner/global/file_collection.h"
#include "scanner/core/ast_scanner/global/global_stages.h"
#include "scanner/core/ast_scanner/global/graph_merge.h"
#include "scanner/core/ast_scanner/global/indexes.h"
#include "scanner/core/ast_scanner/global/prompt_linking.h"
#include "scanner/core/ast_scanner/logger.h"
#include "scanner/core/ast_scanner/source_reading.h"

namespace kestrun::scanner::ast_scanner::global {

namespace {

constexpr int kScanRecursionLimit = 2000;

// Raises the interpreter's recursion limit for the per-file loop and sets it back however the
// loop ends, an interrupt included.
class RaisedRecursionLimit {
 public:
  // std::max never lowers the limit: 1000 becomes 2000, while 5000 stays 5000. If reading the
  // limit fails, read_ stays false, nothing was changed, and nothing is restored.
  RaisedRecursionLimit() : host_(analysis_host()) {
    guarded(
        [&] {
          previous_ = host_.recursion_limit();
          host_.set_recursion_limit(std::max(previous_, kScanRecursionLimit));
          read_ = true;
        },
        [](const std::string&) {});
  }
  ~RaisedRecursionLimit() {
    if (!read_) return;
    try {
      host_.set_recursion_limit(previous_);
    } catch (...) {  // a failed restore must not replace the error that ends the loop
    }
  }
  RaisedRecursionLimit(const RaisedRecursionLimit&) = delete;
  RaisedRecursionLimit& operator=(const RaisedRecursionLimit&) = delete;

 private:
  AnalysisHost& host_;
  int previous_ = 0;
  bool read_ = false;
};

// Same top-level keys as a merged graph, with every summary count at zero.
lang::Value empty_graph() {
  lang::Value summary = lang::Value::dict();
  for (const char* key : {"file_count", "node_count", "edge_count", "cross_file_edges"}) {
    summary.as_dict().set(key, 0);
  }
  lang::Value graph = lang::Value::dict();
  graph.as_dict().set("stage", "global_graph");
  graph.as_dict().set("nodes", lang::Value::list());
  graph.as_dict().set("edges", lang::Value::list());
  graph.as_dict().set("summary", summary);
  return graph;
}

// One entry per detection: its feature id and its arguments, or empty ones.
lang::Value args_data_of(const lang::Value& detections) {
  // Entries are appended in detection order, one per detection; a missing feature_id becomes ""
  // and missing arguments become an empty dict.
  lang::Value args_data = lang::Value::list();
  for (const lang::Value& detection : detections.as_list()) {
    lang::Value entry = lang::Value::dict();
    entry.as_dict().set("feature_id", detection.get_or("feature_id", ""));
    entry.as_dict().set("arguments", detection.get_or("arguments", lang::Value::dict()));
    args_data.append(entry);
  }
  return args_data;
}

void analyze_file(const AnalyzerState& state, ScanSteps& steps, ModuleNames& names,
                  const std::string& file_path) {
  const std::string relative = repo_relative_path(state.root_path, file_path);
  const std::string source = read_source_text(file_path);

  std::unique_ptr<FileScanner> scanner = names.scanner(relative, source);
  const lang::Value detections = scanner->scan_source();
  // Taken after scan_source(); it may be null, in which case the file is indexed without a tree.
  const std::shared_ptr<const ParsedSource> parsed = scanner->parsed();

  std::unique_ptr<FileExtractor> extractor = names.extractor(relative);
  const lang::Value signatures = extractor->extract_from_source(source, parsed);
  const lang::Value contexts = extractor->extract_context(signatures, source);

  const lang::Value workflows = names.detect_workflow_patterns(detections, contexts);
  const lang::Value call_graph = names.build_call_graph(detections, workflows, contexts);
  // The stored "detections" are these enriched records, not the raw output of scan_source().
  const lang::Value enriched = scanner->extract_metadata(detections, args_data_of(detections));

  lang::Value result = lang::Value::dict();
  lang::Dict& fields = result.as_dict();
  fields.set("file", relative);
  fields.set("absolute_path", file_path);
  fields.set("detections", enriched);
  fields.set("signatures", signatures);
  fields.set("contexts", contexts);
  fields.set("workflows", workflows);
  fields.set("call_graph", call_graph);
  // The tree pointer is owned by parsed, which lives only until this function returns, so add_file
  // must not keep it.
  steps.add_file(std::move(result),
                 IndexedFile{file_path, source, relative, parsed ? &parsed->tree : nullptr});
}

void analyze_files(const AnalyzerState& state, ScanSteps& steps, ModuleNames& names,
                   const std::vector<std::string>& files) {
  RaisedRecursionLimit raised;
  AnalysisHost& host = analysis_host();
  for (const std::string& file_path : files) {
    try {
      analyze_file(state, steps, names, file_path);
    } catch (const std::exception& error) {
      // Only std::exception is caught; errors the host marks as propagating leave the loop, and
      // the guard restores the recursion limit.
      if (host.must_propagate(error)) throw;
      if (host.failure_kind(error) == FailureKind::Recursion) {
        module_logger().warning("Recursion limit reached while analyzing " + file_path +
                                ", skipping");
      } else {
        module_logger().error("Error analyzing " + file_path + ": " + host.error_text(error));
      }
    }
  }
}

}  // namespace

std::vector<std::string> OwnScanSteps::collect_files() {
  return global::collect_files(state_.root_path, state_.collection);
}

void OwnScanSteps::add_file(lang::Value file_result, const IndexedFile& file) {
  // Both values are read before file_result is moved into file_results, because the move leaves
  // file_result unusable.
  const lang::Value detections = file_result.get_or("detections", lang::Value());
  const lang::Value contexts = file_result.get_or("contexts", lang::Value());
  state_.file_results.append(std::move(file_result));
  index_symbols(state_, file, detections, contexts);
}

lang::Value OwnScanSteps::merge_graphs() { return global::merge_graphs(state_); }

lang::Value OwnScanSteps::link_and_hash_prompts(const lang::Value& merged_graph) {
  return global::link_and_hash_prompts(state_, merged_graph);
}

lang::Value OwnScanSteps::build_global_stages(const lang::Value& merged_graph,
                                              std::string_view emit_mode) {
  return global::build_global_stages(state_, merged_graph, emit_mode);
}

lang::Value scan_all(AnalyzerState& state, ModuleNames& names, std::string_view emit_mode) {
  OwnScanSteps steps(state);
  return scan_all(state, steps, names, emit_mode);
}

lang::Value scan_all(const AnalyzerState& state, ScanSteps& steps, ModuleNames& names,
                     std::string_view emit_mode) {
  const std::vector<std::string> files = steps.collect_files();
  // Any mode other than "legacy" ends with the global stages.
  const bool legacy = emit_mode == "legacy";
  if (files.empty()) {
    module_logger().warning("No Python files found in " + state.root_path);
    return legacy ? empty_graph() : lang::Value::list({empty_graph()});
  }
  module_logger().info("Scanning " + std::to_string(files.size()) + " Python files...");
  analyze_files(state, steps, names, files);
  // Merging reads the file results and indexes that add_file built up, so it must run after every
  // file has been analysed.
  lang::Value merged_graph = steps.link_and_hash_prompts(steps.merge_graphs());
  if (legacy) return merged_graph;
  return steps.build_global_stages(merged_graph, emit_mode);
}

}  // namespace kestrun::scanner::ast_scanner::global
