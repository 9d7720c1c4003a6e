/*
 * Reads the file's bytes and checks them as UTF-8 before anything else. It then removes a leading
 * byte-order mark and translates line endings only when a carriage return is present.
 */
#include "scanner/core/ast_scanner/source_reading.h"

#include "lang/errors.h"
#include "lang/regular_file.h"

namespace kestrun::scanner::ast_scanner {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Text mode "r": "\r\n" and a lone "\r" both arrive as "\n".
std::string translate_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    // A "\r\n" pair is consumed as one ending, so "a\r\nb\rc" becomes "a\nb\nc".
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace

std::string read_source_text(std::string_view path) {
  const std::string bytes = lang::read_regular_file(path);
  lang::require_utf8(bytes);
  std::string_view text = bytes;
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // Text with no carriage return is returned as is, skipping the translation pass.
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  return translate_newlines(text);
}

}  // namespace kestrun::scanner::ast_scanner
