/*
 * Builds the body of a YAML double-quoted scalar. It decodes the text one UTF-8 code point at a
 * time and, for each point, either copies its original bytes, writes a one-letter escape or writes
 * a hex escape. written_as_is decides the first case and named_escape the second; whatever is left
 * gets the hex form.
 */
#include "lang/yaml_quote.h"

#include "lang/utf8.h"

namespace kestrun::lang {

namespace {

// The one-letter escapes, 0 for a character that has none.
char named_escape(char32_t c) {
  switch (c) {
    case 0x00:
      return '0';
    case 0x07:
      return 'a';
    case 0x08:
      return 'b';
    case 0x09:
      return 't';
    case 0x0A:
      return 'n';
    case 0x0B:
      return 'v';
    case 0x0C:
      return 'f';
    case 0x0D:
      return 'r';
    case 0x1B:
      return 'e';
    case '"':
      return '"';
    case '\\':
      return '\\';
    case 0x85:
      return 'N';
    case 0xA0:
      return '_';
    case 0x2028:
      return 'L';
    case 0x2029:
      return 'P';
    default:
      return 0;
  }
}

bool written_as_is(char32_t c, bool allow_unicode) {
  // These must be escaped even though some are printable: the quote and backslash would end the
  // scalar or start an escape, and NEL, the line and paragraph separators and the BOM are written
  // as escapes.
  if (c == '"' || c == '\\' || c == 0x85 || c == 0x2028 || c == 0x2029 || c == 0xFEFF) {
    return false;
  }
  if (c >= 0x20 && c <= 0x7E) return true;
  // Non-ASCII is copied only with allow_unicode, and even then never surrogates, U+FFFE or U+FFFF.
  return allow_unicode && ((c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD));
}

}  // namespace

std::string yaml_double_quoted(std::string_view text, bool allow_unicode) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = utf8::next(text, i);
    if (written_as_is(c, allow_unicode)) {
      // Copies the original bytes from start to i rather than re-encoding c.
      out.append(text, start, i - start);
    } else if (const char name = named_escape(c)) {
      out += '\\';
      out += name;
    } else {
      const int digits = c <= 0xFF ? 2 : c <= 0xFFFF ? 4 : 8;
      out += '\\';
      out += digits == 2 ? 'x' : digits == 4 ? 'u' : 'U';
      // Writes nibbles from the most significant down; for 4 digits the shifts are 12, 8, 4, 0.
      for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out += "0123456789ABCDEF"[(c >> shift) & 0xF];
      }
    }
  }
  return out;
}

}  // namespace kestrun::lang
