// The renderings of a source-analysis result: JSON, JSON Lines and the text reports.
#pragma once

#include <string>
#include <string_view>

#include "lang/path.h"
#include "lang/value.h"

namespace kestrun::scanner::ast_scanner {

// "json" (an array indented by two), "jsonl" (one record per line, no final line feed) or
// "pretty" (the report); anything else raises ValueError "Unknown format type: ...".
std::string format_output(const lang::Value& results, std::string_view format_type = "jsonl");

// The text report of the merged global graph; every field has a default.
std::string format_global_graph_pretty(const lang::Value& global_graph);

// One record per line in the one-line JSON form, pure ASCII, no line feed after the last.
std::string json_lines(const lang::Value& records);
// The same text handed to `write` in pieces of about a megabyte, so that an output of many
// records is never held whole beside them.
void write_json_lines(const lang::Value& records, const lang::path::ContentWriter& write);

// format_output's text written to `output_path` (created or replaced).
void write_output(const std::string& output_path, const lang::Value& results,
                  std::string_view format_type);

}  // namespace kestrun::scanner::ast_scanner
