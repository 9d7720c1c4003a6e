// str methods with the interpreter's Unicode tables (Python 3.13).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::lang::text {

std::string lower(std::string_view s);  // full mappings: final sigma, U+0130
std::string upper(std::string_view s);
std::string title(std::string_view s);

namespace detail {
bool is_non_ascii_space(char32_t c);
}  // namespace detail

// str.isspace of one character (Python's 29); inline for ASCII, which text loops meet most.
inline bool is_space(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  return detail::is_non_ascii_space(c);
}
bool is_printable(char32_t c);
// unicodedata.decimal(c, -1): the digit value of a decimal digit of any script, else -1.
int decimal_value(char32_t c);
bool is_word(char32_t c);  // re's \w: str.isalnum of one character, or "_"
// The lower-case ASCII letter that `c` matches under re.IGNORECASE, or 0 when none does
// ("I", "i", U+0130 and U+0131 all give "i"; U+212A gives "k"; U+017F gives "s").
char32_t ascii_caseless_letter(char32_t c);
bool isspace(std::string_view s);
bool isupper(std::string_view s);
bool islower(std::string_view s);
bool isprintable(std::string_view s);
bool isalnum(std::string_view s);
bool isalpha(std::string_view s);
bool isidentifier(std::string_view s);
bool isdigit(std::string_view s);

// strip()/lstrip()/rstrip() without arguments remove white space; with `chars`, those
// code points.
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
std::string strip(std::string_view s, std::string_view chars);
std::string lstrip(std::string_view s, std::string_view chars);
std::string rstrip(std::string_view s, std::string_view chars);

std::string expandtabs(std::string_view s, int tabsize = 8);

// str.split() (runs of white space) and str.split(sep, maxsplit).
std::vector<std::string> split(std::string_view s, int maxsplit = -1);
std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit = -1);
std::vector<std::string> rsplit(std::string_view s, std::string_view sep, int maxsplit = -1);
// str.splitlines() (Python's line boundaries, keepends as given).
std::vector<std::string> splitlines(std::string_view s, bool keepends = false);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace(std::string_view s, std::string_view old, std::string_view replacement);
bool startswith(std::string_view s, std::string_view prefix);
bool endswith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);
// Byte offsets of every occurrence of `needle`, overlapping ones included, in time linear in
// both lengths (std::string_view::find degrades to their product on repetitive texts).
std::vector<size_t> find_all(std::string_view haystack, std::string_view needle);

}  // namespace kestrun::lang::text
