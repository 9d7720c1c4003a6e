// json.dumps / json.loads with the interpreter's exact output and errors.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lang/path.h"
#include "lang/value.h"

namespace kestrun::lang {

struct JsonOptions {
  std::optional<int> indent;  // none: one line
  bool ensure_ascii = true;
  bool sort_keys = false;
  // Without ensure_ascii, a lone surrogate is written as its \u escape instead of being refused
  // by the UTF-8 file: the document stays complete and reads back to the same text.
  bool escape_lone_surrogates = false;
  // Python's defaults: ", " and ": " on one line, "," and ": " with an indent.
  std::optional<std::string> item_separator;
  std::optional<std::string> key_separator;
};

// Cycles raise ValueError and nesting deeper than the interpreter's recursion limit raises
// RecursionError, as json.dumps does.
std::string json_dumps(const Value& value, const JsonOptions& options = {});
// Appends to `out` (for writers that stream many records).
void json_dump_append(std::string& out, const Value& value, const JsonOptions& options = {});
// json.dump into a UTF-8 file: the text handed to `write` a megabyte or so at a time as it is
// made, so that a large document is never held whole.
void json_dump_chunks(const Value& value, const JsonOptions& options,
                      const path::ContentWriter& write);
// Writes the document as UTF-8 through a temporary file in the same directory, renamed into
// place, so that a failure (OsError) never leaves a half-written file at `path`. Without
// ensure_ascii a lone surrogate raises the UnicodeEncodeError json.dump's file would give.
void json_write_file(const std::string& path, const Value& value, const JsonOptions& options = {});
// Throws JsonDecodeError as json.loads would (a UTF-8 BOM included); positions count code
// points. Big ints become BigInt, lone surrogates are kept.
Value json_loads(std::string_view text);
// json.loads(data.decode("utf-8")): UnicodeDecodeError when not UTF-8, JsonDecodeError when
// not JSON.
Value json_load_bytes(std::string_view data);
// json.load(open(path, encoding="utf-8")): json_load_bytes of the file, OsError when unreadable.
Value json_load_file(const std::string& path);
// json_load_bytes of a file that an untrusted tree names, read only when it is a regular file
// of at most `max_size` bytes (read_regular_file's OsError otherwise).
Value json_load_regular_file(std::string_view path, size_t max_size);

}  // namespace kestrun::lang
