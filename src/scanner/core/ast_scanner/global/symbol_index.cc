/*
 * Records a scanned file's context and detection records in the analyzer's symbol table, keyed by
 * module-qualified name, then indexes the file's imports and constants. Context records are
 * written first and overwrite earlier entries. A detection is added only under a key not already
 * held, and only if symbol_kept_elsewhere, when it is set, does not claim that key. The
 * repo-relative path is settled once and passed on, so the import and constant indexes use the
 * same path.
 */
#include "lang/errors.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "scanner/core/ast_scanner/global/file_collection.h"
#include "scanner/core/ast_scanner/global/indexes.h"

namespace kestrun::scanner::ast_scanner::global {

namespace {

// A missing key throws KeyError carrying the key's repr.
const lang::Value& required(const lang::Value& record, std::string_view key) {
  const lang::Value* value = record.get(key);
  if (value == nullptr) throw lang::PyError(lang::PyErrorKind::KeyError, lang::repr_str(key));
  return *value;
}

lang::Value symbol_entry(std::string_view file, std::string_view module_path,
                         const lang::Value& record, lang::Value role, lang::Value symbol_kind) {
  lang::Value entry = lang::Value::dict();
  lang::Dict& fields = entry.as_dict();
  fields.set("file", lang::Value(file));
  fields.set("module", lang::Value(module_path));
  fields.set("feature_id", record.get_or("feature_id", ""));
  fields.set("role", std::move(role));
  fields.set("line", record.get_or("line", 0));
  fields.set("symbol_kind", std::move(symbol_kind));
  return entry;
}

// Text keys only: a record whose name is not text cannot name a symbol.
std::string text_of(const lang::Value& value) {
  if (!value.is_str()) {
    throw lang::PyError(
        lang::PyErrorKind::TypeError,
        "can only concatenate str (not \"" + std::string(lang::type_name(value)) + "\") to str");
  }
  return value.as_str();
}

}  // namespace

std::string settled_relative_path(std::string_view root_path, const IndexedFile& file) {
  return file.repo_relative_path ? *file.repo_relative_path
                                 : repo_relative_path(root_path, file.file_path);
}

void index_symbols(AnalyzerState& state, const IndexedFile& file, const lang::Value& detections,
                   const lang::Value& contexts) {
  const IndexedFile settled = index_symbols_only(state, file, detections, contexts);
  index_imports(state, settled);
  index_constants(state, settled);
}

IndexedFile index_symbols_only(AnalyzerState& state, const IndexedFile& file,
                               const lang::Value& detections, const lang::Value& contexts) {
  const std::string module_path = relative_module_path(state.root_path, file.file_path);
  IndexedFile settled = file;
  // A path already given with the file is used as it is; otherwise it is worked out from the root.
  settled.repo_relative_path = settled_relative_path(state.root_path, file);
  const std::string& relative = *settled.repo_relative_path;
  lang::Dict& symbols = state.symbol_table.as_dict();
  const std::string module_prefix = module_path + ".";

  for (const lang::Value& context : contexts.as_list()) {
    std::string qualified = text_of(required(context, "qualified_name"));
    // In module "pkg.mod", "Agent.run" becomes "pkg.mod.Agent.run", while "pkg.mod.helper" is kept
    // as it is.
    std::string key =
        lang::text::startswith(qualified, module_prefix) ? qualified : module_prefix + qualified;
    symbols.set(key,
                symbol_entry(relative, module_path, context, context.get_or("role", "function"),
                             context.get_or("symbol_kind", "function")));
  }
  for (const lang::Value& detection : detections.as_list()) {
    std::string key = module_prefix + text_of(required(detection, "function"));
    // Contexts take precedence, so a function known from both keeps its context entry and its
    // role.
    if (symbols.contains(key) ||
        (state.symbol_kept_elsewhere && state.symbol_kept_elsewhere(key))) {
      continue;
    }
    symbols.set(key, symbol_entry(relative, module_path, detection,
                                  detection.get_or("call_type", "unknown"), "detection"));
  }
  return settled;
}

}  // namespace kestrun::scanner::ast_scanner::global
