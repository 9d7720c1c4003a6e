// The per-file and per-directory entry points of every file-level analysis. The per-file ones
// never raise for a failure of reading or analysing: they log one line and give an empty list.
#pragma once

#include <string>

#include "lang/value.h"
#include "scanner/core/ast_scanner/detection/catalogue.h"

namespace kestrun::scanner::ast_scanner {

// A source file as text: strict UTF-8 (a leading byte-order mark dropped), "\r\n" and lone
// "\r" read as "\n". Throws OsError or UnicodeDecodeError.
std::string read_source(const std::string& file_path);

lang::Value extract_signatures_from_file(const std::string& file_path);
lang::Value extract_signatures_from_directory(const std::string& directory_path);
lang::Value extract_context_from_file(const std::string& file_path);
lang::Value extract_context_from_directory(const std::string& directory_path);
// `catalogue` may be null: the built-in provider table alone answers then.
lang::Value scan_file(const std::string& file_path, Catalogue* catalogue);
lang::Value scan_directory(const std::string& directory_path, Catalogue* catalogue);
lang::Value extract_metadata_from_file(const std::string& file_path, Catalogue* catalogue);
lang::Value extract_metadata_from_directory(const std::string& directory_path,
                                            Catalogue* catalogue);

}  // namespace kestrun::scanner::ast_scanner
