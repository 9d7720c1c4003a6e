// Caseless letters of the regex engine and a substring search that stays linear on repetitive
// texts.
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::lang::text {

char32_t ascii_caseless_letter(char32_t c) {
  if (c >= 'a' && c <= 'z') return c;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  switch (c) {
    case 0x0130:
    case 0x0131:
      return 'i';
    case 0x017F:
      return 's';
    case 0x212A:
      return 'k';
    default:
      return 0;
  }
}

// Knuth-Morris-Pratt.
std::vector<size_t> find_all(std::string_view haystack, std::string_view needle) {
  std::vector<size_t> found;
  if (needle.empty()) {  // before every character and at the end, as str.find sees it
    for (size_t i = 0; i < haystack.size(); utf8::next(haystack, i)) found.push_back(i);
    found.push_back(haystack.size());
    return found;
  }
  std::vector<size_t> border(needle.size(), 0);
  for (size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  for (size_t i = 0, k = 0; i < haystack.size(); ++i) {
    while (k > 0 && haystack[i] != needle[k]) k = border[k - 1];
    if (haystack[i] == needle[k]) ++k;
    if (k == needle.size()) {
      found.push_back(i + 1 - k);
      k = border[k - 1];
    }
  }
  return found;
}

}  // namespace kestrun::lang::text
