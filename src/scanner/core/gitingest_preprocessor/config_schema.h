// Names that a line-oriented pattern sees in configuration and schema files, chosen by the path's
// ending.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrun::scanner::gitingest_preprocessor {

// Keys of ".yaml"/".yml", ".json", ".toml"/".ini" files; sorted, each once.
std::vector<std::string> extract_config_keys(std::string_view content, std::string_view file_path);
// Tables of ".sql"/".ddl", messages of ".proto", types of ".graphql"; sorted, each once.
std::vector<std::string> extract_schema_entities(std::string_view content,
                                                 std::string_view file_path);

}  // namespace kestrun::scanner::gitingest_preprocessor
