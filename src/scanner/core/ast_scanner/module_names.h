// The classes and functions of the source-analysis module that its own functions reach by name
// when they run, the helpers of the workflow and call-graph code included. A caller may replace
// any of them on the module (or patch one of the classes), and the module's code then calls the
// replacement; OwnModuleNames answers with the module's own definitions, run in the core.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lang/value.h"
#include "scanner/core/ast_scanner/detection/catalogue.h"
#include "scanner/core/ast_scanner/scanner.h"
#include "scanner/core/ast_scanner/workflows/module_helpers.h"

namespace kestrun::scanner::ast_scanner {

// ASTScanner(file_path, source).
class FileScanner {
 public:
  virtual ~FileScanner() = default;
  virtual lang::Value scan_source() = 0;
  // extract_metadata(detections, args_data, source) with the scanner's own source.
  virtual lang::Value extract_metadata(const lang::Value& detections,
                                       const lang::Value& args_data) = 0;
  // The tree scan_source parsed, when the scanner is the core's own; null otherwise.
  virtual std::shared_ptr<const ParsedSource> parsed() const = 0;
};

// FeatureSignatureExtractor(file_path).
class FileExtractor {
 public:
  virtual ~FileExtractor() = default;
  // `parsed`, when not null, is the tree of `source` under the extractor's file path.
  virtual lang::Value extract_from_source(const std::string& source,
                                          std::shared_ptr<const ParsedSource> parsed) = 0;
  virtual lang::Value extract_context(const lang::Value& signatures, const std::string& source) = 0;
};

enum class EntryPoint {
  ExtractSignaturesFromFile,
  ExtractSignaturesFromDirectory,
  ExtractContextFromFile,
  ExtractContextFromDirectory,
  ScanFile,
  ScanDirectory,
  ExtractMetadataFromFile,
  ExtractMetadataFromDirectory,
};

// What a renderer answered: its text or, for an answer that is no text (a caller's replacement
// may give anything), what print() shows of it and the name of its type.
struct Rendered {
  std::string text;
  std::string not_text = {};  // the type's name, empty for text
};

// `rendered` written to `output_path` (created or replaced), as open(output_path, "w") and
// write() would: an answer that is no text leaves the file empty and raises TypeError.
void write_rendered(const std::string& output_path, const Rendered& rendered);

class ModuleNames : public workflows::ModuleHelpers {
 public:
  virtual ~ModuleNames() = default;
  virtual std::unique_ptr<FileScanner> scanner(const std::string& file_path,
                                               const std::string& source) = 0;
  virtual std::unique_ptr<FileExtractor> extractor(const std::string& file_path) = 0;
  virtual lang::Value detect_workflow_patterns(const lang::Value& detections,
                                               const lang::Value& contexts) = 0;
  virtual lang::Value build_call_graph(const lang::Value& detections, const lang::Value& workflows,
                                       const lang::Value& contexts) = 0;
  virtual lang::Value entry_point(EntryPoint entry, const std::string& path) = 0;
  // FileWalker.walk_python_files(directory).
  virtual std::vector<std::string> walk_python_files(const std::string& directory) = 0;
  virtual Rendered format_output(const lang::Value& results, const std::string& format_type) = 0;
  virtual Rendered format_global_graph_pretty(const lang::Value& global_graph) = 0;
  // format_output(results, format_type)'s text written to `output_path` (created or replaced).
  virtual void write_output(const std::string& output_path, const lang::Value& results,
                            const std::string& format_type) = 0;
};

class OwnModuleNames : public ModuleNames {
 public:
  // `catalogue` may be null: the built-in provider table alone answers then.
  explicit OwnModuleNames(Catalogue* catalogue) : catalogue_(catalogue) {}
  std::unique_ptr<FileScanner> scanner(const std::string& file_path,
                                       const std::string& source) override;
  std::unique_ptr<FileExtractor> extractor(const std::string& file_path) override;
  lang::Value detect_workflow_patterns(const lang::Value& detections,
                                       const lang::Value& contexts) override;
  lang::Value build_call_graph(const lang::Value& detections, const lang::Value& workflows,
                               const lang::Value& contexts) override;
  lang::Value entry_point(EntryPoint entry, const std::string& path) override;
  std::vector<std::string> walk_python_files(const std::string& directory) override;
  Rendered format_output(const lang::Value& results, const std::string& format_type) override;
  Rendered format_global_graph_pretty(const lang::Value& global_graph) override;
  void write_output(const std::string& output_path, const lang::Value& results,
                    const std::string& format_type) override;

 private:
  Catalogue* catalogue_;
};

}  // namespace kestrun::scanner::ast_scanner
