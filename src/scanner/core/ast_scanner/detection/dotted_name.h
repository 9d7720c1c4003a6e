// The components of a dotted call text ("a.b.c" has a, b and c), as the call rules see them.
#pragma once

#include <string_view>
#include <vector>

namespace kestrun::scanner::ast_scanner {

std::vector<std::string_view> dotted_components(std::string_view text);
// The part after the last "." (the whole text without one).
std::string_view last_component(std::string_view text);

}  // namespace kestrun::scanner::ast_scanner
