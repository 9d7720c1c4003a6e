// The per-file and per-directory entry points of every file-level analysis. The per-file ones
// never raise for a failure of reading or analysing: they log one line and give an empty list.
#pragma once

#include <string>

#include "lang/value.h"
#include "scanner/core/ast_scanner/module_names.h"

namespace kestrun::scanner::ast_scanner {

// `names`: the module's classes and functions as the module's code reaches them now.
lang::Value extract_signatures_from_file(const std::string& file_path, ModuleNames& names);
lang::Value extract_signatures_from_directory(const std::string& directory_path,
                                              ModuleNames& names);
lang::Value extract_context_from_file(const std::string& file_path, ModuleNames& names);
lang::Value extract_context_from_directory(const std::string& directory_path, ModuleNames& names);
lang::Value scan_file(const std::string& file_path, ModuleNames& names);
lang::Value scan_directory(const std::string& directory_path, ModuleNames& names);
lang::Value extract_metadata_from_file(const std::string& file_path, ModuleNames& names);
lang::Value extract_metadata_from_directory(const std::string& directory_path, ModuleNames& names);

}  // namespace kestrun::scanner::ast_scanner
