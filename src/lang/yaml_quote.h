// The escapes of a YAML emitter's double-quoted scalar, as PyYAML writes them.
#pragma once

#include <string>
#include <string_view>

namespace kestrun::lang {

// What stands between the quotes of `text` dumped double-quoted (yaml.dump's choice for a text
// with a control or, without allow_unicode, a non-ASCII character): "\"", "\\", the named
// escapes ("\t", "\e", "\N", "\_" ...), else "\xXX", "\uXXXX" or "\UXXXXXXXX" in upper-case hex.
// Long lines are not folded.
std::string yaml_double_quoted(std::string_view text, bool allow_unicode);

}  // namespace kestrun::lang
