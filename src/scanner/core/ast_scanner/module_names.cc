/*
 * Supplies the core's own versions of the classes and functions the analysis module reaches by
 * name. OwnModuleNames creates a scanner or extractor object for each file and forwards every
 * other request to the module's free functions, passing itself so that nested work looks names up
 * through the same table. The per-file adapters own their state objects and lend them to the
 * wrapped scanner or extractor. The tree parsed during scanning can be handed to signature
 * extraction, which keeps it for the later context extraction.
 */
#include "scanner/core/ast_scanner/module_names.h"

#include "lang/errors.h"
#include "lang/path.h"
#include "scanner/core/ast_scanner/driver/entry_points.h"
#include "scanner/core/ast_scanner/driver/file_walker.h"
#include "scanner/core/ast_scanner/driver/renderings.h"
#include "scanner/core/ast_scanner/metadata/metadata_pass.h"
#include "scanner/core/ast_scanner/signatures/extractor.h"
#include "scanner/core/ast_scanner/signatures/naming.h"
#include "scanner/core/ast_scanner/workflows/call_graph.h"
#include "scanner/core/ast_scanner/workflows/workflows.h"

namespace kestrun::scanner::ast_scanner {

namespace {

// Adapts AstScanner to the FileScanner interface and owns the ScannerState it works on.
class OwnFileScanner : public FileScanner {
 public:
  OwnFileScanner(const std::string& file_path, const std::string& source, Catalogue* catalogue)
      : scanner_(state_, catalogue) {
    // Filled in after the scanner is built; they are read only once scan_source runs.
    state_.file_path = file_path;
    state_.source = source;
  }
  lang::Value scan_source() override { return scanner_.scan_source(); }
  lang::Value extract_metadata(const lang::Value& detections,
                               const lang::Value& args_data) override {
    // Passes the tree that scan_source stored; before a successful parse it is null.
    return ast_scanner::extract_metadata(state_.file_path, detections, args_data, state_.source,
                                         state_.parsed.get());
  }
  std::shared_ptr<const ParsedSource> parsed() const override { return state_.parsed; }

 private:
  ScannerState state_;
  AstScanner scanner_;
};

class OwnFileExtractor : public FileExtractor {
 public:
  // state_ is declared before extractor_, so it already exists when extractor_ is given a
  // reference to it.
  explicit OwnFileExtractor(const std::string& file_path) : extractor_(state_) {
    state_.file_path = file_path;
    state_.module_name = extract_module_name(file_path);
  }
  lang::Value extract_from_source(const std::string& source,
                                  std::shared_ptr<const ParsedSource> parsed) override {
    // The extractor receives a tree only when one was supplied; otherwise it works from the source
    // text.
    lang::Value signatures =
        extractor_.extract_from_source(source, parsed ? &parsed->tree : nullptr);
    // The contexts read the same tree.
    if (parsed) state_.parsed = std::move(parsed);
    return signatures;
  }
  lang::Value extract_context(const lang::Value& signatures, const std::string& source) override {
    return extractor_.extract_context(signatures, source);
  }

 private:
  SignatureExtractorState state_;
  SignatureExtractor extractor_;
};

}  // namespace

void write_rendered(const std::string& output_path, const Rendered& rendered) {
  // Text output is written as is; returning the void call just ends the function.
  if (rendered.not_text.empty()) return lang::path::write_file(output_path, rendered.text);
  lang::path::write_file(output_path, std::string());
  // Raised only after the file has been emptied, so the file exists even though the write fails.
  throw lang::PyError(lang::PyErrorKind::TypeError,
                      "write() argument must be str, not " + rendered.not_text);
}

std::unique_ptr<FileScanner> OwnModuleNames::scanner(const std::string& file_path,
                                                     const std::string& source) {
  // A null catalogue is passed through unchanged to the scanner.
  return std::make_unique<OwnFileScanner>(file_path, source, catalogue_);
}

std::unique_ptr<FileExtractor> OwnModuleNames::extractor(const std::string& file_path) {
  return std::make_unique<OwnFileExtractor>(file_path);
}

lang::Value OwnModuleNames::detect_workflow_patterns(const lang::Value& detections,
                                                     const lang::Value& contexts) {
  // Passing *this gives the workflow code the ModuleHelpers base, through which it reaches the
  // other named functions.
  return workflows::detect_workflow_patterns(detections, contexts, *this);
}

lang::Value OwnModuleNames::build_call_graph(const lang::Value& detections,
                                             const lang::Value& workflows,
                                             const lang::Value& contexts) {
  return workflows::build_call_graph(detections, workflows, contexts, *this);
}

// Each entry point receives *this, so whatever it calls by name goes through this table.
lang::Value OwnModuleNames::entry_point(EntryPoint entry, const std::string& path) {
  switch (entry) {
    case EntryPoint::ExtractSignaturesFromFile:
      return extract_signatures_from_file(path, *this);
    case EntryPoint::ExtractSignaturesFromDirectory:
      return extract_signatures_from_directory(path, *this);
    case EntryPoint::ExtractContextFromFile:
      return extract_context_from_file(path, *this);
    case EntryPoint::ExtractContextFromDirectory:
      return extract_context_from_directory(path, *this);
    case EntryPoint::ScanFile:
      return scan_file(path, *this);
    case EntryPoint::ScanDirectory:
      return scan_directory(path, *this);
    case EntryPoint::ExtractMetadataFromFile:
      return extract_metadata_from_file(path, *this);
    case EntryPoint::ExtractMetadataFromDirectory:
      return extract_metadata_from_directory(path, *this);
  }
  // Reached only for a value outside the listed enumerators, which gives an empty list.
  return lang::Value::list();
}

std::vector<std::string> OwnModuleNames::walk_python_files(const std::string& directory) {
  return ast_scanner::walk_python_files(directory);
}

Rendered OwnModuleNames::format_output(const lang::Value& results, const std::string& format_type) {
  // The module's renderer always returns text, so not_text stays empty.
  return {ast_scanner::format_output(results, format_type)};
}

Rendered OwnModuleNames::format_global_graph_pretty(const lang::Value& global_graph) {
  return {ast_scanner::format_global_graph_pretty(global_graph)};
}

void OwnModuleNames::write_output(const std::string& output_path, const lang::Value& results,
                                  const std::string& format_type) {
  // Writes through the module's own writer rather than through write_rendered.
  ast_scanner::write_output(output_path, results, format_type);
}

}  // namespace kestrun::scanner::ast_scanner
