/*
 * Fills state.import_map from one file, keyed by its repo-relative path. It walks every node
 * breadth-first, so imports nested in functions or branches are recorded too. Each bound local
 * name maps to a module and a name, with relative from-imports resolved against the file's module
 * path.
 */
#include "lang/text.h"
#include "scanner/core/ast_scanner/global/file_collection.h"
#include "scanner/core/ast_scanner/global/indexes.h"
#include "scanner/core/ast_scanner/global/parsed_module.h"
#include "scanner/core/ast_scanner/logger.h"
#include "syntax/parser.h"
#include "syntax/walk.h"

namespace kestrun::scanner::ast_scanner::global {

namespace {

using syntax::Kind;
using syntax::Node;

// `from ..x import y` in module a.b.c: the level counts the file's own name, so level 1 is
// its package a.b; a level beyond the module's depth leaves the written module as it is.
std::string resolve_from_module(std::string_view module_path, std::string_view written,
                                int64_t level) {
  // For example, in module "a.b.c", level 1 with "x" gives "a.b.x" and level 2 gives "a.x". Level
  // 1 with no written module ("from . import y") gives "a.b". Level 3 empties the base and leaves
  // just "x".
  if (level <= 0) return std::string(written);
  std::vector<std::string> components = lang::text::split(module_path, ".");
  const size_t count = components.size();
  if (static_cast<uint64_t>(level) > count) return std::string(written);
  components.resize(count - static_cast<size_t>(level));
  const std::string base = lang::text::join(components, ".");
  if (!base.empty() && !written.empty()) return base + "." + std::string(written);
  return base.empty() ? std::string(written) : base;
}

void index_statement(ImportMap& imports, const std::string& file, const std::string& module_path,
                     Node statement) {
  if (statement.is(Kind::ImportFrom)) {
    const std::string written(statement.str("module").value_or(""));
    const std::string target =
        resolve_from_module(module_path, written, statement.integer("level").value_or(0));
    for (Node alias : statement.list("names")) {
      const std::string name(alias.str("name").value_or(""));
      // `from m import y as z` binds z to (target, "y"); without an alias it binds "y" itself.
      imports.set(file, alias.str("asname").value_or(name), {target, name});
    }
  } else if (statement.is(Kind::Import)) {
    for (Node alias : statement.list("names")) {
      const std::string name(alias.str("name").value_or(""));
      // `import a.b` binds the full dotted text "a.b" as both module and name, not just "a".
      imports.set(file, alias.str("asname").value_or(name), {name, name});
    }
  }
}

}  // namespace

void index_imports(AnalyzerState& state, const IndexedFile& file) {
  // The map key comes from the settled relative path, while the module path is derived from the
  // collected path.
  const std::string relative = settled_relative_path(state.root_path, file);
  try {
    ParsedModule parsed(file);
    const std::string module_path = relative_module_path(state.root_path, file.file_path);
    for (Node node : syntax::walk_breadth_first(parsed.root())) {
      index_statement(state.import_map, relative, module_path, node);
    }
  } catch (const syntax::ParseError& error) {
    // Only syntax errors are logged and skipped; parsing throws before the walk, so nothing is
    // added. Any other parse failure propagates.
    if (error.kind() != syntax::ParseError::Kind::Syntax) throw;
    module_logger().warning("Syntax error parsing imports in " + file.file_path);
  }
}

}  // namespace kestrun::scanner::ast_scanner::global
