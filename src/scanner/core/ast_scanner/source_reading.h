// A source file read as the interpreter runs it: strict UTF-8, universal newlines, and a
// leading byte-order mark dropped (editors write one; the interpreter ignores it). Only a
// regular file is read: a FIFO or device named *.py never blocks a scan.
#pragma once

#include <string>
#include <string_view>

namespace kestrun::scanner::ast_scanner {

// Throws OsError when the file cannot be read or is not a regular file, and UnicodeDecodeError
// when it is not UTF-8. Positions in the text are those the interpreter
// reports for the file.
std::string read_source_text(std::string_view path);

}  // namespace kestrun::scanner::ast_scanner
