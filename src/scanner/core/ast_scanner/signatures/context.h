// Context records: each signature record of a file with the file's imports, its module, its
// decorators, its enclosing class, the comments just above it and its semantic role.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/value.h"
#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner {

// The context record of every signature record, in order: a shallow copy with "stage"
// "context" and the context keys added. Parses `source` with `file_path` as its file name,
// unless `tree` (the tree of that very text) is given. Never raises: any failure logs
// "Error extracting context: " and its text and returns `signatures` itself.
lang::Value extract_context(std::string_view file_path,
                            const std::optional<std::string>& module_name,
                            const lang::Value& signatures, std::string_view source,
                            const syntax::Tree* tree = nullptr);

// The same with the module name that an extractor of `file_path` computes.
lang::Value extract_contexts(std::string_view file_path, const lang::Value& signatures,
                             std::string_view source, const syntax::Tree* tree = nullptr);

// The top-level packages imported anywhere in the tree, in breadth-first order, each once,
// the common standard-library modules left out.
lang::Value extract_imports(syntax::Node module);

// The comments on the definition's line and the three lines above it, top to bottom; `lineno`
// is an int of any size.
lang::Value extract_comments_before(const std::vector<std::string_view>& source_lines,
                                    const lang::Value& lineno);

}  // namespace kestrun::scanner::ast_scanner
