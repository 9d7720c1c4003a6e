#include "lang/int_text.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lang/errors.h"

namespace kestrun::lang {

namespace {

constexpr size_t kMaxDecimalDigits = 4300;
// 10**4300 needs 14285 bits: a value of more bits has more digits than the limit allows, and
// is refused before any work proportional to its square is done.
constexpr size_t kMaxBits = 14286;

[[noreturn]] void too_many_digits() {
  throw PyError(PyErrorKind::ValueError,
                "Exceeds the limit (4300 digits) for integer string conversion; use "
                "sys.set_int_max_str_digits() to increase the limit");
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

std::string decimal_from_hex(std::string_view hex_text) {
  const bool negative = hex_text.starts_with('-');
  if (negative) hex_text.remove_prefix(1);
  if (hex_text.starts_with("0x") || hex_text.starts_with("0X")) hex_text.remove_prefix(2);
  hex_text.remove_prefix(std::min(hex_text.find_first_not_of('0'), hex_text.size()));
  if (hex_text.empty()) return "0";
  if ((hex_text.size() - 1) * 4 > kMaxBits) too_many_digits();

  // Little-endian 32-bit words, divided by 10**9 until nothing is left.
  std::vector<uint32_t> words((hex_text.size() + 7) / 8, 0);
  for (size_t i = 0; i < hex_text.size(); ++i) {
    const size_t nibble = hex_text.size() - 1 - i;
    words[nibble / 8] |= static_cast<uint32_t>(hex_value(hex_text[i])) << (4 * (nibble % 8));
  }
  std::vector<uint32_t> chunks;  // base 10**9, least significant first
  while (!words.empty()) {
    uint64_t remainder = 0;
    for (size_t i = words.size(); i-- > 0;) {
      const uint64_t current = (remainder << 32) | words[i];
      words[i] = static_cast<uint32_t>(current / 1000000000u);
      remainder = current % 1000000000u;
    }
    chunks.push_back(static_cast<uint32_t>(remainder));
    while (!words.empty() && words.back() == 0) words.pop_back();
  }
  std::string digits = std::to_string(chunks.back());
  for (size_t i = chunks.size() - 1; i-- > 0;) {
    const std::string chunk = std::to_string(chunks[i]);
    digits.append(9 - chunk.size(), '0');
    digits += chunk;
  }
  if (digits.size() > kMaxDecimalDigits) too_many_digits();
  return negative ? "-" + digits : digits;
}

}  // namespace kestrun::lang
