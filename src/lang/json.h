// json.dumps / json.loads with the interpreter's exact output and errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lang/value.h"

namespace kestrun::lang {

struct JsonOptions {
  std::optional<int> indent;  // none: one line
  bool ensure_ascii = true;
  bool sort_keys = false;
  // Python's defaults: ", " and ": " on one line, "," and ": " with an indent.
  std::optional<std::string> item_separator;
  std::optional<std::string> key_separator;
};

std::string json_dumps(const Value& value, const JsonOptions& options = {});
// Appends to `out` (for writers that stream many records).
void json_dump_append(std::string& out, const Value& value, const JsonOptions& options = {});
// Throws JsonDecodeError as json.loads would (a UTF-8 BOM included).
Value json_loads(std::string_view text);

}  // namespace kestrun::lang
