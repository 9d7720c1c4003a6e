// Which files of a project the multi-file analysis reads, and the names it gives them: the
// path relative to the root and the dotted module path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scanner/core/ast_scanner/global/analyzer_state.h"

namespace kestrun::scanner::ast_scanner::global {

// The root itself when it is a ".py" file; otherwise every "*.py" below it in the recursive
// glob's order, without skipped directories, egg-info folders, files over the size limit
// (logged at debug level) and anything that is not a regular file inside the root.
std::vector<std::string> collect_files(std::string_view root, const CollectionRules& rules);

// The file's path relative to the root (lexically), or its bare name when not below it.
std::string repo_relative_path(std::string_view root, std::string_view file);

// pkg/sub/mod.py under the root gives pkg.sub.mod; a file not below the root gives its stem.
std::string relative_module_path(std::string_view root, std::string_view file);

}  // namespace kestrun::scanner::ast_scanner::global
