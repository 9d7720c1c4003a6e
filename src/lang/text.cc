/*
 * Implements the interpreter's str predicates, stripping, splitting, line splitting, joining and
 * replacing over UTF-8 text. Per-code-point work decodes with utf8::next or utf8::previous and
 * classifies through the generated Unicode range tables, while separator searches, replace and the
 * prefix tests compare raw bytes. The three strip forms share left_end and right_start, driven
 * either by the white-space predicate or by a sorted set of the given code points. Separator
 * splits reject an empty separator with ValueError, and a negative maxsplit means no limit.
 */
#include "lang/text.h"

#include <algorithm>
#include <cstdint>

#include "lang/errors.h"
#include "lang/tables/unicode_tables.h"
#include "lang/utf8.h"

namespace kestrun::lang::text {

namespace {

bool is_lower_char(char32_t c) { return tables::kLowercase.contains(c); }
bool is_upper_char(char32_t c) { return tables::kUppercase.contains(c); }
bool is_title_char(char32_t c) { return tables::kTitlecase.contains(c); }

template <typename Predicate>
bool all_of_nonempty(std::string_view s, Predicate predicate) {
  // An empty string is false here, so isspace(""), isalpha("") and the other predicates built on
  // this helper all return false.
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size();) {
    if (!predicate(utf8::next(s, i))) return false;
  }
  return true;
}

// The interpreter's line boundaries ("\r\n" counts once).
bool is_line_break(char32_t c) {
  switch (c) {
    case '\n':
    case '\r':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

// Code points of a strip() argument, sorted for lookups.
std::u32string strip_set(std::string_view chars) {
  std::u32string set = utf8::decode(chars);
  // Sorted so that strip_chars can binary_search each code point; repeated characters in chars do
  // no harm.
  std::sort(set.begin(), set.end());
  return set;
}

template <typename Predicate>
size_t left_end(std::string_view s, Predicate strip) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    // Decoding into a copy leaves i on the first code point that is kept, not past it.
    if (!strip(utf8::next(s, next))) break;
    i = next;
  }
  return i;
}

template <typename Predicate>
size_t right_start(std::string_view s, size_t floor, Predicate strip) {
  size_t i = s.size();
  // The floor is where the left strip stopped, so the two ends never cross: for "  " under
  // strip(), left_end gives 2 and this loop returns 2 at once, leaving an empty result.
  while (i > floor) {
    size_t previous = i;
    if (!strip(utf8::previous(s, previous))) break;
    i = previous;
  }
  return i;
}

template <typename Predicate>
std::string strip_if(std::string_view s, bool left, bool right, Predicate strip) {
  const size_t begin = left ? left_end(s, strip) : 0;
  const size_t end = right ? right_start(s, begin, strip) : s.size();
  return std::string(s.substr(begin, end - begin));
}

std::string strip_chars(std::string_view s, std::string_view chars, bool left, bool right) {
  const std::u32string set = strip_set(chars);
  return strip_if(s, left, right,
                  [&](char32_t c) { return std::binary_search(set.begin(), set.end(), c); });
}

size_t effective_maxsplit(int maxsplit) {
  // Any negative maxsplit, -1 by default, becomes SIZE_MAX, an unlimited count.
  return maxsplit < 0 ? SIZE_MAX : static_cast<size_t>(maxsplit);
}

void require_separator(std::string_view sep) {
  if (sep.empty()) throw PyError(PyErrorKind::ValueError, "empty separator");
}

}  // namespace

// is_space in the header calls this only for code points at or above 0x80.
bool detail::is_non_ascii_space(char32_t c) { return tables::kSpace.contains(c); }

bool is_printable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  return tables::kPrintable.contains(c);
}

bool isspace(std::string_view s) { return all_of_nonempty(s, is_space); }

bool isupper(std::string_view s) {
  bool cased = false;
  for (size_t i = 0; i < s.size();) {
    const char32_t c = utf8::next(s, i);
    // Any lowercase or titlecase character fails at once; uncased ones such as digits are skipped,
    // but at least one uppercase is needed, so "A1" is true and "1" false.
    if (is_lower_char(c) || is_title_char(c)) return false;
    cased = cased || is_upper_char(c);
  }
  return cased;
}

bool islower(std::string_view s) {
  bool cased = false;
  for (size_t i = 0; i < s.size();) {
    const char32_t c = utf8::next(s, i);
    if (is_upper_char(c) || is_title_char(c)) return false;
    cased = cased || is_lower_char(c);
  }
  return cased;
}

bool isprintable(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (!is_printable(utf8::next(s, i))) return false;
  }
  return true;
}

bool isalnum(std::string_view s) {
  return all_of_nonempty(s, [](char32_t c) { return tables::kAlnum.contains(c); });
}

bool isalpha(std::string_view s) {
  return all_of_nonempty(s, [](char32_t c) { return tables::kAlpha.contains(c); });
}

bool isdigit(std::string_view s) {
  return all_of_nonempty(s, [](char32_t c) { return tables::kDigit.contains(c); });
}

bool isidentifier(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  // The first code point must come from the start table, every later one from the continue table.
  if (!tables::kIdentifierStart.contains(utf8::next(s, i))) return false;
  while (i < s.size()) {
    if (!tables::kIdentifierContinue.contains(utf8::next(s, i))) return false;
  }
  return true;
}

std::string strip(std::string_view s) { return strip_if(s, true, true, is_space); }
std::string lstrip(std::string_view s) { return strip_if(s, true, false, is_space); }
std::string rstrip(std::string_view s) { return strip_if(s, false, true, is_space); }

std::string strip(std::string_view s, std::string_view chars) {
  return strip_chars(s, chars, true, true);
}
std::string lstrip(std::string_view s, std::string_view chars) {
  return strip_chars(s, chars, true, false);
}
std::string rstrip(std::string_view s, std::string_view chars) {
  return strip_chars(s, chars, false, true);
}

std::string expandtabs(std::string_view s, int tabsize) {
  std::string out;
  out.reserve(s.size());
  int64_t column = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t before = i;
    const char32_t c = utf8::next(s, i);
    if (c == '\t') {
      if (tabsize > 0) {
        // Pads to the next multiple of tabsize: at column 3 with tabsize 8 that is 5 spaces,
        // reaching column 8; a tabsize of zero or less drops the tab.
        const int64_t spaces = tabsize - column % tabsize;
        out.append(static_cast<size_t>(spaces), ' ');
        column += spaces;
      }
      continue;
    }
    out.append(s.substr(before, i - before));
    // Columns count code points, and only \n or \r return the column to 0.
    column = (c == '\n' || c == '\r') ? 0 : column + 1;
  }
  return out;
}

std::vector<std::string> split(std::string_view s, int maxsplit) {
  std::vector<std::string> parts;
  size_t remaining = effective_maxsplit(maxsplit);
  size_t i = 0;
  auto skip_space = [&] {
    while (i < s.size()) {
      size_t next = i;
      if (!is_space(utf8::next(s, next))) break;
      i = next;
    }
  };
  // Each pass takes one run of non-space; once maxsplit runs are taken, the rest after its leading
  // space stays whole, so split("a b  c ", 1) gives ["a", "b  c "].
  for (; remaining > 0; --remaining) {
    skip_space();
    // Empty or all-space input yields no parts.
    if (i == s.size()) return parts;
    const size_t begin = i;
    while (i < s.size()) {
      size_t next = i;
      if (is_space(utf8::next(s, next))) break;
      i = next;
    }
    parts.emplace_back(s.substr(begin, i - begin));
  }
  skip_space();
  if (i < s.size()) parts.emplace_back(s.substr(i));
  return parts;
}

std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit) {
  require_separator(sep);
  std::vector<std::string> parts;
  size_t remaining = effective_maxsplit(maxsplit);
  size_t begin = 0;
  // Adjacent separators give empty parts and the remainder is always appended, so split("a,,b",
  // ",") gives ["a", "", "b"] and the result is never empty.
  for (size_t found; remaining > 0 && (found = s.find(sep, begin)) != s.npos; --remaining) {
    parts.emplace_back(s.substr(begin, found - begin));
    begin = found + sep.size();
  }
  parts.emplace_back(s.substr(begin));
  return parts;
}

std::vector<std::string> rsplit(std::string_view s, std::string_view sep, int maxsplit) {
  require_separator(sep);
  std::vector<std::string> parts;
  size_t remaining = effective_maxsplit(maxsplit);
  size_t end = s.size();
  // Parts are found from the right and collected in reverse, then flipped below; end moves to each
  // match start, so later searches never see matched text.
  while (remaining > 0 && end >= sep.size()) {
    const size_t found = s.substr(0, end).rfind(sep);
    if (found == s.npos) break;
    parts.emplace_back(s.substr(found + sep.size(), end - found - sep.size()));
    end = found;
    --remaining;
  }
  parts.emplace_back(s.substr(0, end));
  std::reverse(parts.begin(), parts.end());
  return parts;
}

std::vector<std::string> splitlines(std::string_view s, bool keepends) {
  std::vector<std::string> lines;
  size_t begin = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t line_end = i;
    if (!is_line_break(utf8::next(s, i))) continue;
    // A \r directly followed by \n is one break, so "\r\n" ends a single line.
    if (s[line_end] == '\r' && i < s.size() && s[i] == '\n') ++i;
    lines.emplace_back(s.substr(begin, (keepends ? i : line_end) - begin));
    begin = i;
  }
  // Text after the last break becomes a line, but a trailing break adds no empty one: "a\nb\n"
  // gives ["a", "b"].
  if (begin < s.size()) lines.emplace_back(s.substr(begin));
  return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  return out;
}

std::string replace(std::string_view s, std::string_view old, std::string_view replacement) {
  std::string out;
  // For "ab" with replacement "-" the result is "-a-b-"; an empty s gives just the replacement.
  if (old.empty()) {
    // An empty needle matches before every code point and at the end.
    out += replacement;
    for (size_t i = 0; i < s.size();) {
      const size_t before = i;
      utf8::next(s, i);
      out += s.substr(before, i - before);
      out += replacement;
    }
    return out;
  }
  size_t begin = 0;
  // Matches are taken left to right without overlap, resuming after each one, so replacing "aa"
  // with "b" in "aaa" gives "ba".
  for (size_t found; (found = s.find(old, begin)) != s.npos; begin = found + old.size()) {
    out += s.substr(begin, found - begin);
    out += replacement;
  }
  out += s.substr(begin);
  return out;
}

bool startswith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

bool endswith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != s.npos; }

}  // namespace kestrun::lang::text
