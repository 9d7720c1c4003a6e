// Finds the prompt-like blocks of one file's text by markers, tags and, in Python sources,
// instruction-like strings, f-strings, template constructors and strings piped into a model.
#pragma once

#include <string_view>

#include "lang/value.h"

namespace kestrun::scanner::gitingest_preprocessor {

// PromptBlockRecord maps ("path", "type", "content", "detected_pattern", "function_context" and,
// for f-strings, "variable_name"), de-duplicated.
lang::List extract_prompt_blocks(std::string_view content, std::string_view file_path);

}  // namespace kestrun::scanner::gitingest_preprocessor
