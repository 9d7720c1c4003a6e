/*
 * Percent-encodes and decodes byte strings. url_quote marks the bytes it keeps in a 256-entry
 * table, sizes the result from that table, then writes every other byte as '%' and two upper-case
 * hex digits. url_quote_plus calls it with the blank kept and then turns blanks into '+'.
 * url_unquote turns each complete escape back into its byte.
 */
#include "lang/url_quote.h"

#include <array>

namespace kestrun::lang {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string url_quote(std::string_view text, std::string_view safe) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // A byte's fate looked up, and the result sized once: the text may be long, and its
  // encoding up to three times as long.
  std::array<bool, 256> kept{};
  for (unsigned char c = '0'; c <= '9'; ++c) kept[c] = true;
  // Each upper-case letter also marks its lower-case partner, so one loop covers both alphabets.
  for (unsigned char c = 'A'; c <= 'Z'; ++c) kept[c] = kept[c + 'a' - 'A'] = true;
  for (const char c : std::string_view("_.-~")) kept[static_cast<unsigned char>(c)] = true;
  for (const char c : safe) {
    // Only ASCII bytes of `safe` take effect; a non-ASCII byte listed there is still escaped.
    if (static_cast<unsigned char>(c) < 0x80) kept[static_cast<unsigned char>(c)] = true;
  }
  size_t size = 0;
  for (const char c : text) size += kept[static_cast<unsigned char>(c)] ? 1 : 3;
  std::string out;
  out.reserve(size);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (kept[byte]) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string url_quote_plus(std::string_view text) {
  // The blank is kept only so that it reaches this pass, where every blank left in the output came
  // from the text.
  std::string out = url_quote(text, " ");
  for (char& c : out) {
    if (c == ' ') c = '+';
  }
  return out;
}

std::string url_unquote(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two more bytes, both hex, or it is copied as it is: '%4' at the end and '%zz'
    // both stay.
    const int high = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
    if (low < 0) {
      out += text[i];
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace kestrun::lang
