/*
 * Tells whether a code point is a word character: ASCII by fixed ranges, others by isalnum on
 * their one-character UTF-8 text.
 */
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::lang::text {

bool is_word(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  std::string one;
  utf8::append(one, c);
  return isalnum(one);
}

}  // namespace kestrun::lang::text
