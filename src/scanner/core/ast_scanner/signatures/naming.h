// How a definition is named in the records: its module, its qualified name and its id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/value.h"

namespace kestrun::scanner::ast_scanner {

// The dotted module name of a path: its components (an absolute path's root first), a
// ".py" suffix dropped from the last, "." and ".." left out; none when nothing is left.
std::optional<std::string> extract_module_name(std::string_view file_path);

// The enclosing class path ("Outer.Inner"), none at module level.
std::optional<std::string> current_qualname(const std::vector<std::string>& qualname_stack);

// The local qualified name behind the module name, when there is one.
std::string normalize_qualified_name(const std::optional<std::string>& module_name,
                                     std::string_view qualified_name);

// 16 hexadecimal digits of SHA-256 over "path:line:qualname", the path exactly as given
// (unlike the detections' id, which turns backslashes into slashes); the line as str(lineno).
std::string hash_id(std::string_view file_path, const lang::Value& lineno,
                    std::string_view qualname);

}  // namespace kestrun::scanner::ast_scanner
