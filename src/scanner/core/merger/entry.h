// The merger stage: its entry for the scan pipeline and its own command line.
#pragma once

#include <string>
#include <string_view>

#include "host/arg_parser.h"
#include "lang/value.h"

namespace kestrun::scanner::merger {

// Merges the two files and writes the document to output_path (ASCII JSON indented by two),
// only once the merge has succeeded. FileNotFoundError names a missing input, AST file first.
std::string run_merger(std::string_view ast_path, std::string_view git_path,
                       std::string_view output_path);

// The document as the stage writes it.
void write_merged_document(std::string_view output_path, const lang::Value& document);

// --ast, --git (both required) and --out with its default and help texts.
host::CommandLineSpec merger_command_line();

// Parses the process's arguments, merges, writes and reports the statistics.
void run_command_line();

}  // namespace kestrun::scanner::merger
