// The renderings of a source-analysis result: JSON, JSON Lines and the text reports.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lang/path.h"
#include "lang/value.h"

namespace kestrun::scanner::ast_scanner {

// The records a rendering reads. The JSON forms take them whole, as the encoder sees them; the
// report only looks fields up, so there a record need be no more than a map-like object.
class ResultRecords {
 public:
  virtual ~ResultRecords() = default;
  // The list of records as the JSON encoder sees it.
  virtual lang::Value values() const = 0;
  virtual size_t size() const = 0;
  // The record's value under `key`, nullopt when it has none.
  virtual std::optional<lang::Value> field(size_t index, std::string_view key) const = 0;
};

// "json" (an array indented by two), "jsonl" (one record per line, no final line feed) or
// "pretty" (the report); anything else raises ValueError "Unknown format type: ...".
std::string format_output(const ResultRecords& results, std::string_view format_type = "jsonl");
// The same for a list of records in the core's values.
std::string format_output(const lang::Value& results, std::string_view format_type = "jsonl");

// The text report of the merged global graph; every field has a default.
std::string format_global_graph_pretty(const lang::Value& global_graph);

// One record per line in the one-line JSON form, pure ASCII, no line feed after the last.
std::string json_lines(const lang::Value& records);
// The same text handed to `write` in chunks of about a megabyte, so that an output of many
// records is never held whole beside them.
void write_json_lines(const lang::Value& records, const lang::path::ContentWriter& write);

// format_output's text written to `output_path` (created or replaced).
void write_output(const std::string& output_path, const lang::Value& results,
                  std::string_view format_type);

}  // namespace kestrun::scanner::ast_scanner
