// A project file read as the interpreter runs it: strict UTF-8, universal newlines, and a
// leading byte-order mark dropped (editors write one; the interpreter ignores it).
#pragma once

#include <string>
#include <string_view>

namespace kestrun::scanner::ast_scanner::global {

// Throws OsError when the file cannot be read and UnicodeDecodeError when it is not UTF-8.
std::string read_source_text(std::string_view path);

}  // namespace kestrun::scanner::ast_scanner::global
