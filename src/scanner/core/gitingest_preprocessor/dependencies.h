// What one file depends on: the modules a Python source imports, or the packages a dependency
// manifest declares.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrun::scanner::gitingest_preprocessor {

// The names in order of first occurrence, and per name whether it is a standard-library module (for
// Python sources only; every flag is false otherwise).
std::pair<std::vector<std::string>, std::vector<bool>> extract_dependencies(
    std::string_view content, std::string_view file_path);

}  // namespace kestrun::scanner::gitingest_preprocessor
