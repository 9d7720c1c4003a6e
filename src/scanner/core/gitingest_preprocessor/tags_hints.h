// Per-file names for linking artifacts to source nodes: governance tags of compliance files and the
// file's symbol hints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lang/value.h"

namespace kestrun::scanner::gitingest_preprocessor {

// Tags of the governance words found in the text; sorted, each once.
std::vector<std::string> extract_compliance_tags(std::string_view content,
                                                 std::string_view file_path);

// The SymbolHints map: file_name, repo_relative_path, module_name, dotted_module_path,
// variable_names, function_names, prompt_keywords, function_context, qualified_var.
lang::Value extract_symbolic_hints(std::string_view content, std::string_view file_path,
                                   std::string_view file_type);

}  // namespace kestrun::scanner::gitingest_preprocessor
