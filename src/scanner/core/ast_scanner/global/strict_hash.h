// Hashes of texts that the analysis encodes strictly, as str.encode("utf-8") does.
#pragma once

#include <string>
#include <string_view>

namespace kestrun::scanner::ast_scanner::global {

// The short prompt hash of the text; a lone surrogate raises UnicodeError with the codec's
// message instead of being hashed.
std::string strict_short_hash(std::string_view text);

}  // namespace kestrun::scanner::ast_scanner::global
