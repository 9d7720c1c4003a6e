// Text is UTF-8 that may carry lone surrogates (encoded as three bytes, the way
// Python's "surrogatepass" handler writes them). Python counts and slices code points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrun::lang::utf8 {

namespace detail {
char32_t next_non_ascii(std::string_view text, size_t& i);
char32_t previous_non_ascii(std::string_view text, size_t& i);
}  // namespace detail

// Decodes the code point at byte offset `i` and advances `i` past it. Invalid bytes decode
// as themselves (one byte each) so that no input can stall a loop. Inline for the ASCII case,
// which dominates every text loop.
inline char32_t next(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  return detail::next_non_ascii(text, i);
}
// The code point that ends at byte offset `i` (> 0); moves `i` back to its start. Agrees
// with next() on every input.
inline char32_t previous(std::string_view text, size_t& i) {
  const auto last = static_cast<unsigned char>(text[i - 1]);
  if (last < 0x80) {
    --i;
    return last;
  }
  return detail::previous_non_ascii(text, i);
}
void append(std::string& out, char32_t code_point);
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view code_points);

// len(text).
size_t length(std::string_view text);
// Byte offset of the code point with the given index (clamped to the end).
size_t byte_offset(std::string_view text, size_t code_point_index);
// Code-point index of a byte offset that starts a code point.
size_t code_point_index(std::string_view text, size_t byte_offset);
// text[start:stop] with Python's slice rules (negative indices count from the end;
// INT64_MAX as stop means "to the end").
std::string slice(std::string_view text, int64_t start, int64_t stop = INT64_MAX);

// Length of the text's leading run of ASCII bytes (the whole text when it is all ASCII).
size_t ascii_prefix_length(std::string_view text);

bool is_surrogate(char32_t c);
// True when the text is UTF-8 without lone surrogates or stray bytes (what strict
// decoders and PCRE2 accept).
bool is_well_formed(std::string_view text);

// Where the interpreter's strict UTF-8 decoder fails: it was given bytes [input_begin,
// input_end) of the whole, and start, end (the bytes it refuses) count from input_begin.
struct DecodeFailure {
  size_t input_begin = 0;
  size_t input_end = 0;
  size_t start = 0;
  size_t end = 0;
  const char* reason = "";
};
// bytes.decode("utf-8"), as open(path).read() and json.load decode a whole file; nullopt when
// the bytes are text.
std::optional<DecodeFailure> strict_decode_error(std::string_view bytes);
// The same file decoded the way `for line in open(path)` decodes it: in reads of 8192 bytes,
// an incomplete sequence at the end of one read carried into the next, so a failure names the
// bytes of its read.
std::optional<DecodeFailure> line_reading_decode_error(std::string_view bytes);

// bytes.decode("utf-8", "surrogateescape") and text.encode("utf-8", "surrogateescape"): how
// the interpreter's os module turns file names into text and back.
std::string decode_surrogateescape(std::string_view bytes);
std::string encode_surrogateescape(std::string_view text);

}  // namespace kestrun::lang::utf8
