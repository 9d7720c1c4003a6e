// The multi-file scan: every collected file analysed in collection order, a failing file
// logged and left out, then the whole-project steps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lang/value.h"
#include "scanner/core/ast_scanner/global/analyzer_state.h"
#include "scanner/core/ast_scanner/global/indexes.h"
#include "scanner/core/ast_scanner/module_names.h"

namespace kestrun::scanner::ast_scanner::global {

// The analyzer's own steps that the scan calls through the analyzer, which may replace them.
class ScanSteps {
 public:
  virtual ~ScanSteps() = default;
  virtual std::vector<std::string> collect_files() = 0;
  // Keeps the result of one analysed file, then indexes the file.
  virtual void add_file(lang::Value file_result, const IndexedFile& file) = 0;
  virtual lang::Value merge_graphs() = 0;
  virtual lang::Value link_and_hash_prompts(const lang::Value& merged_graph) = 0;
  virtual lang::Value build_global_stages(const lang::Value& merged_graph,
                                          std::string_view emit_mode) = 0;
};

// The steps as the analyzer defines them, on `state`.
class OwnScanSteps : public ScanSteps {
 public:
  explicit OwnScanSteps(AnalyzerState& state) : state_(state) {}
  std::vector<std::string> collect_files() override;
  void add_file(lang::Value file_result, const IndexedFile& file) override;
  lang::Value merge_graphs() override;
  lang::Value link_and_hash_prompts(const lang::Value& merged_graph) override;
  lang::Value build_global_stages(const lang::Value& merged_graph,
                                  std::string_view emit_mode) override;

 private:
  AnalyzerState& state_;
};

// The same scan with `steps` in place of the analyzer's own; `state` gives the root path.
lang::Value scan_all(const AnalyzerState& state, ScanSteps& steps, ModuleNames& names,
                     std::string_view emit_mode);

// "legacy" gives the merged graph, any other mode the stage records; a project without source
// files gives the empty graph, in a one-element list unless "legacy". Each file is analysed
// with the module's classes and functions as `names` answers them.
lang::Value scan_all(AnalyzerState& state, ModuleNames& names, std::string_view emit_mode);

}  // namespace kestrun::scanner::ast_scanner::global
