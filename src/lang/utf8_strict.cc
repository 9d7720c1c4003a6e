#include <cstdio>

#include "lang/utf8.h"

namespace kestrun::lang::utf8 {

namespace {

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return low <= byte && byte <= high;
}

// The bounds the second byte of a sequence must keep: they exclude overlong forms,
// surrogates and code points past U+10FFFF, as the interpreter's decoder does.
std::pair<unsigned char, unsigned char> second_byte_range(unsigned char lead) {
  switch (lead) {
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {0x80, 0xBF};
  }
}

std::string decode_error_text(std::string_view bytes, size_t start, size_t end,
                              const char* reason) {
  char buffer[160];
  if (end - start == 1) {
    std::snprintf(buffer, sizeof buffer,
                  "'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                  static_cast<unsigned char>(bytes[start]), start, reason);
  } else {
    std::snprintf(buffer, sizeof buffer, "'utf-8' codec can't decode bytes in position %zu-%zu: %s",
                  start, end - 1, reason);
  }
  return buffer;
}

// The length of the well-formed sequence at `i`, or 0 when the bytes there are not one.
size_t well_formed_length(std::string_view bytes, size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) return 1;
  const size_t length = in(lead, 0xC2, 0xDF)   ? 2
                        : in(lead, 0xE0, 0xEF) ? 3
                        : in(lead, 0xF0, 0xF4) ? 4
                                               : 0;
  if (length == 0 || i + length > bytes.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(bytes[i + k]);
    const auto [low, high] =
        k == 1 ? second_byte_range(lead) : std::pair<unsigned char, unsigned char>{0x80, 0xBF};
    if (!in(byte, low, high)) return 0;
  }
  return length;
}

}  // namespace

std::string decode_surrogateescape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    if (const size_t length = well_formed_length(bytes, i)) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      append(out, 0xDC00 + static_cast<unsigned char>(bytes[i++]));
    }
  }
  return out;
}

std::string encode_surrogateescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = next(text, i);
    if (c >= 0xDC80 && c <= 0xDCFF && i - start == 3) {
      out += static_cast<char>(c - 0xDC00);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::optional<std::string> strict_decode_error(std::string_view bytes) {
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      i += ascii_prefix_length(bytes.substr(i));
      continue;
    }
    const size_t length = in(lead, 0xC2, 0xDF)   ? 2
                          : in(lead, 0xE0, 0xEF) ? 3
                          : in(lead, 0xF0, 0xF4) ? 4
                                                 : 0;
    if (length == 0) return decode_error_text(bytes, i, i + 1, "invalid start byte");
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= n) return decode_error_text(bytes, i, n, "unexpected end of data");
      const auto byte = static_cast<unsigned char>(bytes[i + k]);
      const auto [low, high] =
          k == 1 ? second_byte_range(lead) : std::pair<unsigned char, unsigned char>{0x80, 0xBF};
      if (!in(byte, low, high)) {
        return decode_error_text(bytes, i, i + k, "invalid continuation byte");
      }
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace kestrun::lang::utf8
