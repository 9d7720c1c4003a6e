// The file type of a digest file, decided from its path alone.
#pragma once

#include <string>
#include <string_view>

namespace kestrun::scanner::gitingest_preprocessor {

// One of "compliance_file", "prompt_file", "dependency_file", "config_file", "schema_file",
// "python_file", "text_file", "other_file".
std::string classify_file_type(std::string_view file_path);

}  // namespace kestrun::scanner::gitingest_preprocessor
