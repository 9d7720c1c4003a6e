/*
 * Decodes and encodes UTF-8 that may hold surrogates and stray bytes. next() and previous() step
 * over one code point each, with their non-ASCII cases here. A byte that does not begin a
 * complete, minimal sequence no higher than U+10FFFF decodes as itself, so every loop advances.
 * Code-point indexes become byte offsets by walking from the start, and length and is_well_formed
 * skip ASCII runs with ascii_prefix_length.
 */
#include "lang/utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kestrun::lang::utf8 {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

constexpr uint64_t kHighBits = 0x8080808080808080u;

}  // namespace

// The lead byte gives the sequence length, its payload bits and the least value that length may
// encode; surrogates pass, since nothing here rejects them.
char32_t detail::next_non_ascii(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t extra;
  char32_t value;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return lead;
  }
  if (i + extra >= text.size()) {
    ++i;
    return lead;
  }
  for (size_t k = 1; k <= extra; ++k) {
    const auto byte = static_cast<unsigned char>(text[i + k]);
    if (!is_continuation(byte)) {
      ++i;
      return lead;
    }
    value = (value << 6) | (byte & 0x3F);
  }
  // Example: C0 80 gives 0, below the minimum 0x80, and F5 80 80 80 gives 0x140000, past U+10FFFF;
  // in both cases only the lead byte is consumed.
  if (value < minimum || value > 0x10FFFF) {
    ++i;
    return lead;
  }
  i += extra + 1;
  return value;
}

char32_t detail::previous_non_ascii(std::string_view text, size_t& i) {
  size_t start = i - 1;
  // Backs up over at most three continuation bytes, decodes forward from there, and keeps that
  // code point only if it ends exactly at `i`; otherwise the last byte is taken alone.
  while (start > 0 && i - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  size_t end = start;
  const char32_t c = next(text, end);
  if (end == i) {
    i = start;
    return c;
  }
  --i;  // a stray byte stands for itself, as next() reads it
  return static_cast<unsigned char>(text[i]);
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out += next(text, i);
  return out;
}

std::string encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append(out, c);
  return out;
}

size_t ascii_prefix_length(std::string_view text) {
  static_assert(std::endian::native == std::endian::little, "bytes are read as words");
  // Words at a time: text is mostly ASCII, and this runs over whole files. The first byte with
  // its high bit set in a word is found from the word's trailing zero bits.
  const auto first_high = [](uint64_t word) { return std::countr_zero(word & kHighBits) / 8; };
  const size_t size = text.size();
  size_t i = 0;
  // The four words are OR-ed so that an all-ASCII block of 32 bytes costs one test; a block with a
  // high bit is left for the eight-byte loop.
  for (uint64_t words[4]; i + 32 <= size; i += 32) {
    std::memcpy(words, text.data() + i, 32);
    if ((words[0] | words[1] | words[2] | words[3]) & kHighBits) break;
  }
  for (uint64_t word; i + 8 <= size; i += 8) {
    std::memcpy(&word, text.data() + i, 8);
    // Little-endian, byte k's high bit is bit 8k+7, so for "ab\xC3..." the lowest set bit is 23,
    // and 23/8 gives 2.
    if (word & kHighBits) return i + first_high(word);
  }
  if (size >= 8) {  // the last bytes, as the tail of a word that ends the text
    uint64_t word;
    std::memcpy(&word, text.data() + size - 8, 8);
    // The bytes this word shares with earlier words were already found to be ASCII, so any high
    // bit lies in the bytes not yet checked.
    return word & kHighBits ? size - 8 + first_high(word) : size;
  }
  while (i < size && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

size_t length(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t ascii = ascii_prefix_length(text.substr(i));
    count += ascii;
    i += ascii;
    if (i == text.size()) break;
    next(text, i);
    ++count;
  }
  return count;
}

size_t byte_offset(std::string_view text, size_t code_point_index) {
  size_t i = 0;
  for (size_t n = 0; n < code_point_index && i < text.size(); ++n) next(text, i);
  return i;
}

size_t code_point_index(std::string_view text, size_t byte_offset) {
  return length(text.substr(0, std::min(byte_offset, text.size())));
}

std::string slice(std::string_view text, int64_t start, int64_t stop) {
  if (start < 0 || stop < 0) {
    const auto size = static_cast<int64_t>(length(text));
    if (start < 0) start = std::max<int64_t>(0, start + size);
    if (stop < 0) stop = std::max<int64_t>(0, stop + size);
  }
  if (stop <= start) return {};
  const size_t begin = byte_offset(text, static_cast<size_t>(start));
  // The stop is found by walking on from `begin`, not from the start, and a stop past the end,
  // such as INT64_MAX, clamps. Example: "héllo"[1:3] gives begin 1 and end 4, so the result is
  // "él".
  const size_t end = begin + byte_offset(text.substr(begin), static_cast<size_t>(stop - start));
  return std::string(text.substr(begin, end - begin));
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

bool is_well_formed(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    i += ascii_prefix_length(text.substr(i));
    if (i == text.size()) break;
    const size_t before = i;
    const char32_t c = next(text, i);
    // A one-byte step over a non-ASCII byte means next() fell back to a stray byte.
    if (i - before == 1 || is_surrogate(c)) return false;
  }
  return true;
}

}  // namespace kestrun::lang::utf8
