// The project-wide indexes filled file by file: symbols (definitions and detection-bearing
// scopes), imports (what each import statement binds) and upper-case constants with hashes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lang/value.h"
#include "scanner/core/ast_scanner/global/analyzer_state.h"
#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner::global {

// One file as the indexes see it. `parsed`, when given, is the tree of exactly `source_code`
// (the scan's own parse); otherwise the source is parsed afresh.
struct IndexedFile {
  std::string file_path;  // the collected path
  std::string_view source_code;
  std::optional<std::string> repo_relative_path;
  const syntax::Tree* parsed = nullptr;
};

// The file's repo-relative path: the one given, else the collected path relative to the root
// (its file name when it lies elsewhere).
std::string settled_relative_path(std::string_view root_path, const IndexedFile& file);

// Context entries first (each replaces an earlier one of the same key), then one entry per
// detection scope that has none yet; then the imports and the constants of the file. A record
// without "qualified_name" or "function" raises KeyError, keeping the entries made before it.
void index_symbols(AnalyzerState& state, const IndexedFile& file, const lang::Value& detections,
                   const lang::Value& contexts);
// The symbols alone; returns the file with the repo-relative path settled on, as index_symbols
// hands it to index_imports and index_constants.
IndexedFile index_symbols_only(AnalyzerState& state, const IndexedFile& file,
                               const lang::Value& detections, const lang::Value& contexts);

// A source that does not parse logs "Syntax error parsing imports in " (or "constants") and
// adds nothing.
void index_imports(AnalyzerState& state, const IndexedFile& file);
void index_constants(AnalyzerState& state, const IndexedFile& file);

}  // namespace kestrun::scanner::ast_scanner::global
