/*
 * Rewrites a Python re pattern into a PCRE2 pattern with the same meaning, along with the PCRE2
 * compile options its flags call for. Translator reads the pattern one code point at a time and
 * appends to out_. Literals become hex escapes or case-partner classes, \s, \w, \d and \b are
 * spelled out from Unicode tables, and character classes are rebuilt. Groups are tracked on
 * parallel stacks of scopes and group numbers, so inline flags end with their group and back
 * references are refused where Python refuses them. Errors throw ValueError through fail() with a
 * code-point position. simple_escape and numeric_escape are shared with the replacement template
 * reader.
 */
#include "lang/regex_translate.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lang/errors.h"
#include "lang/regex.h"
#include "lang/repr.h"
#include "lang/tables/unicode_tables.h"
#include "lang/utf8.h"

namespace kestrun::lang::regex_detail {

namespace {

// Accepted and ignored: text patterns are already Unicode.
constexpr int kUnicodeFlag = 32;  // re.UNICODE: the default for text patterns
constexpr int kSupportedFlags = kIgnoreCase | kMultiline | kDotAll | kVerbose | kUnicodeFlag;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
// An atom that never matches: what a lone surrogate in the pattern becomes, since the
// subjects PCRE2 reads never present one as a character.
constexpr std::string_view kNeverMatches = "(?!)";

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_octal_digit(char32_t c) { return c >= '0' && c <= '7'; }
int hex_value(char32_t c) {
  if (is_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}
// What Python's verbose mode skips.
bool is_verbose_space(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// PCRE2's \x{...} form names any code point using only ASCII in the pattern.
void append_hex(std::string& out, char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(c));
  out += buffer;
}

// A class range without the surrogates, which a UTF pattern cannot name.
void append_range(std::string& out, char32_t first, char32_t last) {
  // For example, D000-E0FF becomes D000-D7FF plus E000-E0FF, while a range lying wholly inside
  // D800-DFFF appends nothing.
  if (first <= 0xDFFF && last >= 0xD800) {
    if (first < 0xD800) append_range(out, first, 0xD7FF);
    if (last > 0xDFFF) append_range(out, 0xE000, last);
    return;
  }
  append_hex(out, first);
  if (last != first) {
    out += '-';
    append_hex(out, last);
  }
}

void append_table(std::string& out, const tables::RangeTable& table) {
  for (const auto& range : table.ranges) append_range(out, range.first, range.last);
}

// Class bodies (without brackets) of Python's \s, \w and \d: PCRE2's Unicode classes plus
// what its older Unicode tables lack.
const std::string& shorthand_body(char32_t letter) {
  // Each body is built once, on first use; C++ guarantees a single initialisation even when the
  // first calls come from several threads at once.
  static const std::string space = [] {
    std::string body;
    append_table(body, tables::kSpace);
    return body;
  }();
  static const std::string word = [] {
    std::string body = "\\p{L}\\p{N}_";
    append_table(body, tables::kWordBeyondPcre2);
    return body;
  }();
  static const std::string digit = [] {
    std::string body = "\\p{Nd}";
    append_table(body, tables::kDecimalBeyondPcre2);
    return body;
  }();
  switch (letter) {
    case 's':
      return space;
    case 'w':
      return word;
    // Every letter other than s and w gets the digit body.
    default:
      return digit;
  }
}

bool is_shorthand(char32_t c) {
  switch (c) {
    case 's':
    case 'S':
    case 'w':
    case 'W':
    case 'd':
    case 'D':
      return true;
    default:
      return false;
  }
}

// Maps S, W and D to s, w and d so that shorthand_body can find the body to negate.
char32_t lower_ascii(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The flags the translator applies itself. scopes_ saves one Scope for each open group, and the
// ')' that closes the group restores it.
struct Scope {
  bool ignore_case;
  bool verbose;
};

// One class item: a code point, or a shorthand such as \w (letter kept).
struct ClassItem {
  char32_t code_point = 0;
  // Non-zero only for \s, \S, \w, \W, \d and \D, and in that case code_point is unused.
  char32_t shorthand = 0;
};

class Translator {
 public:
  Translator(std::string_view pattern, int flags)
      : pattern_(pattern), scope_{(flags & kIgnoreCase) != 0, (flags & kVerbose) != 0} {}

  std::string run() {
    while (!at_end()) translate_next();
    return std::move(out_);
  }

 private:
  bool at_end() const { return i_ >= pattern_.size(); }

  // Returns the code point `ahead` places after the next one, or 0 when the pattern ends first.
  char32_t peek(size_t ahead = 0) const {
    size_t i = i_;
    char32_t c = 0;
    for (size_t k = 0; k <= ahead; ++k) {
      if (i >= pattern_.size()) return 0;
      c = utf8::next(pattern_, i);
    }
    return c;
  }

  char32_t take() {
    ++position_;
    return utf8::next(pattern_, i_);
  }

  bool take_if(char32_t c) {
    if (at_end() || peek() != c) return false;
    take();
    return true;
  }

  void translate_next() {
    const size_t start = position_;
    const char32_t c = take();
    // Verbose whitespace and comments are removed here, so PCRE2 never needs extended mode;
    // escaped spaces and spaces inside classes stay literal.
    if (scope_.verbose && is_verbose_space(c)) return;
    if (scope_.verbose && c == '#') {
      // A comment runs up to and including the next line feed, or to the end of the pattern.
      while (!at_end() && take() != '\n') {
      }
      return;
    }
    // Python refuses a quantifier on an anchor; PCRE2 would accept it.
    const bool follows_anchor = after_anchor_;
    after_anchor_ = false;
    switch (c) {
      case '\\':
        translate_escape(start);
        return;
      case '[':
        translate_class(start);
        return;
      case '(':
        translate_group_open();
        return;
      case ')':
        // A ')' with no open group is passed through, so PCRE2 reports the unbalanced parenthesis.
        // Otherwise the flags from before the group come back, which ends a (?x:...) scope here.
        if (!scopes_.empty()) {
          scope_ = scopes_.back();
          pop_group();
        }
        out_ += ')';
        return;
      case '{':
        translate_brace(follows_anchor, start);
        return;
      case '^':
      case '$':
        after_anchor_ = true;
        out_ += static_cast<char>(c);
        return;
      case '*':
      case '+':
      case '?':
        // For example, '^*' throws 'nothing to repeat', while a literal after '^' clears the mark.
        if (follows_anchor) fail("nothing to repeat", start);
        out_ += static_cast<char>(c);
        return;
      case '.':
      case '|':
        out_ += static_cast<char>(c);
        return;
      default:
        append_literal(c);
    }
  }

  // A literal character outside a class.
  void append_literal(char32_t c) {
    if (utf8::is_surrogate(c)) {
      out_ += kNeverMatches;
      return;
    }
    // Under IGNORECASE, a character that has partners in the table becomes a class of itself and
    // those partners, because PCRE2_CASELESS alone would not match them.
    if (scope_.ignore_case) {
      if (const auto* extras = tables::kCaselessExtras.find(c)) {
        out_ += '[';
        append_hex(out_, c);
        for (char32_t partner : extras->mapped) {
          // Zero entries in mapped are skipped.
          if (partner != 0) append_hex(out_, partner);
        }
        out_ += ']';
        return;
      }
    }
    if (c < 0x80 && !is_ascii_letter(c) && !is_digit(c) && c != '_') {
      append_hex(out_, c);  // punctuation and controls keep no meta meaning in PCRE2
    } else if (c == 0x85 || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029) {
      append_hex(out_, c);
    } else {
      utf8::append(out_, c);
    }
  }

  void translate_escape(size_t start) {
    if (at_end()) fail("bad escape (end of pattern)", start);
    const char32_t c = take();
    // The negated forms use the same body inside [^...]; for example, \D becomes [^\p{Nd}...].
    if (is_shorthand(c)) {
      const bool negated = c == 'S' || c == 'W' || c == 'D';
      out_ += negated ? "[^" : "[";
      out_ += shorthand_body(lower_ascii(c));
      out_ += ']';
      return;
    }
    switch (c) {
      case 'A':
        after_anchor_ = true;
        out_ += "\\A";
        return;
      case 'Z':
        after_anchor_ = true;
        // Python's \Z matches only at the very end, while PCRE2's \Z also matches before a final
        // line feed; \z is the PCRE2 form that matches only at the end.
        out_ += "\\z";
        return;
      case 'b':
      case 'B':
        after_anchor_ = true;
        // These count as anchors too, so a quantifier straight after \b or \B is refused.
        append_word_boundary(c == 'B');
        return;
      default:
        break;
    }
    if (is_digit(c)) {
      translate_numeric_escape(c, start);
      return;
    }
    if (auto code_point = code_point_escape(c, start)) {
      append_literal(*code_point);
      return;
    }
    append_literal(c);
  }

  // Python's \b over its own \w (PCRE2's \b would use PCRE2's narrower word class).
  void append_word_boundary(bool negated) {
    // \b holds where exactly one side is a word character: after one and not before one, or the
    // reverse. \B holds where both sides are word characters or neither is.
    const std::string word = "[" + shorthand_body('w') + "]";
    const std::string after_word = "(?<=" + word + ")";
    const std::string not_after_word = "(?<!" + word + ")";
    const std::string before_word = "(?=" + word + ")";
    const std::string not_before_word = "(?!" + word + ")";
    if (negated) {
      // Python's \B never matches in an empty subject.
      out_ += "(?:(?!\\A\\z)(?:" + after_word + before_word + "|" + not_after_word +
              not_before_word + "))";
    } else {
      out_ += "(?:" + after_word + not_before_word + "|" + not_after_word + before_word + ")";
    }
  }

  void translate_numeric_escape(char32_t first, size_t start) {
    // For example, \1 after group 1 has closed becomes \g{1}; the braces stop a following literal
    // digit from joining the number.
    const NumericEscape escape = numeric_escape(first, pattern_.substr(i_), start);
    for (size_t k = 1; k < escape.digits.size(); ++k) take();
    if (escape.character) {
      append_literal(*escape.character);
      return;
    }
    check_group_reference(std::stoi(escape.digits), start);
    out_ += "\\g{" + escape.digits + "}";
  }

  // Python refuses at compile time a reference to a group that is not defined yet or still
  // open; PCRE2 would accept both.
  void check_group_reference(int group, size_t start) const {
    // group_count_ counts the groups opened so far, so a reference to a later group fails here,
    // and one to a still-open group fails on the next line. For example, (a\1) throws 'cannot
    // refer to an open group'.
    if (group > group_count_) fail("invalid group reference " + std::to_string(group), start + 1);
    if (!closed_groups_.contains(group)) fail("cannot refer to an open group", start);
  }

  // Every group that opens pushes its scope; capturing ones also their number (0 otherwise).
  void push_group(int number) {
    scopes_.push_back(scope_);
    open_groups_.push_back(number);
  }

  void pop_group() {
    scopes_.pop_back();
    // Only capturing groups join closed_groups_; 0 marks a non-capturing group.
    if (open_groups_.back() != 0) closed_groups_.insert(open_groups_.back());
    open_groups_.pop_back();
  }

  // The escapes that stand for one code point (\n, \x41, \u00e9, \N{name}...), or nullopt
  // for a non-letter that stands for itself. Unknown letters are errors, as in Python.
  std::optional<char32_t> code_point_escape(char32_t c, size_t start) {
    if (auto simple = simple_escape(c)) return simple;
    if (c == 'x' || c == 'u' || c == 'U') {
      const int width = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      std::string digits;
      char32_t value = 0;
      for (int k = 0; k < width; ++k) {
        const int digit = hex_value(peek());
        if (digit < 0) {
          fail("incomplete escape \\" + std::string(1, static_cast<char>(c)) + digits, start);
        }
        digits += static_cast<char>(take());
        value = value * 16 + static_cast<char32_t>(digit);
      }
      // Only eight digits can exceed 10FFFF, so the message names \U.
      if (value > kMaxCodePoint) fail("bad escape \\U" + digits, start);
      return value;
    }
    if (c == 'N') return named_character(start);
    if (is_ascii_letter(c)) {
      fail("bad escape \\" + std::string(1, static_cast<char>(c)), start);
    }
    return std::nullopt;
  }

  char32_t named_character(size_t start) {
    if (!take_if('{')) fail("missing {", start);
    std::string name;
    while (!at_end() && peek() != '}') utf8::append(name, take());
    if (!take_if('}') || name.empty()) fail("missing character name", start);
    // Tries the Unicode character name first and then the name aliases, both through ICU's
    // u_charFromName.
    for (auto choice : {U_UNICODE_CHAR_NAME, U_CHAR_NAME_ALIAS}) {
      UErrorCode status = U_ZERO_ERROR;
      const UChar32 found = u_charFromName(choice, name.c_str(), &status);
      if (U_SUCCESS(status)) return static_cast<char32_t>(found);
    }
    // fail always throws, so this function returns only with a found code point.
    fail("undefined character name '" + name + "'", start);
  }

  void translate_class(size_t start) {
    const bool negated = take_if('^');
    std::string body;
    std::vector<char32_t> negated_shorthands;
    bool first = true;
    while (true) {
      if (at_end()) fail("unterminated character set", start);
      // A ']' directly after '[' or '[^' is taken as a member, not as the end of the class.
      if (!first && peek() == ']') {
        take();
        break;
      }
      first = false;
      const size_t item_start = position_;
      const ClassItem item = class_item(start);
      if (item.shorthand != 0) {
        // A shorthand cannot start a range: [\w-z] fails, while in [\w-] the '-' is kept as a
        // member.
        if (peek() == '-' && peek(1) != ']' && peek(1) != 0) {
          fail("bad character range \\" + std::string(1, static_cast<char>(item.shorthand)) + "-",
               item_start);
        }
        // Lower-case shorthands join the body; upper-case ones are collected as negated ones for
        // emit_class.
        if (item.shorthand >= 'a') {
          body += shorthand_body(item.shorthand);
        } else {
          negated_shorthands.push_back(lower_ascii(item.shorthand));
        }
        continue;
      }
      char32_t last = item.code_point;
      // For example, a-f is one range and z-a fails with 'bad character range'; a '-' just before
      // ']' is a literal member.
      if (peek() == '-' && peek(1) != ']' && peek(1) != 0) {
        take();
        const ClassItem end = class_item(start);
        if (end.shorthand != 0 || end.code_point < item.code_point) {
          fail("bad character range", item_start);
        }
        last = end.code_point;
      }
      append_class_range(body, item.code_point, last);
    }
    emit_class(body, negated, negated_shorthands);
  }

  ClassItem class_item(size_t class_start) {
    if (at_end()) fail("unterminated character set", class_start);
    const size_t start = position_;
    const char32_t c = take();
    if (c != '\\') return {c, 0};
    if (at_end()) fail("unterminated character set", class_start);
    const char32_t escaped = take();
    if (is_shorthand(escaped)) return {0, escaped};
    // Inside a class, \b is a backspace.
    if (escaped == 'b') return {0x08, 0};
    // In a class, a leading 0-7 is always octal with up to three digits, so \1 is the character 1
    // and not a group reference, and values above 0o377 fail.
    if (is_octal_digit(escaped)) {
      std::string digits(1, static_cast<char>(escaped));
      for (int k = 0; k < 2 && is_octal_digit(peek()); ++k) digits += static_cast<char>(take());
      const int value = std::stoi(digits, nullptr, 8);
      if (value > 0377) fail("octal escape value \\" + digits + " outside of range 0-0o377", start);
      return {static_cast<char32_t>(value), 0};
    }
    if (is_digit(escaped))
      fail("bad escape \\" + std::string(1, static_cast<char>(escaped)), start);
    if (auto code_point = code_point_escape(escaped, start)) return {*code_point, 0};
    // Other non-letter escapes, such as \] or \-, stand for themselves.
    return {escaped, 0};
  }

  // A class range, with the partners that Python's IGNORECASE adds and PCRE2 lacks.
  void append_class_range(std::string& body, char32_t first, char32_t last) const {
    append_range(body, first, last);
    if (!scope_.ignore_case) return;
    const auto& entries = tables::kCaselessExtras.entries;
    // The entries must be sorted by code_point for lower_bound to find the first one at or after
    // first. Each entry up to last then adds its partners.
    auto it = std::lower_bound(entries.begin(), entries.end(), first,
                               [](const auto& entry, char32_t c) { return entry.code_point < c; });
    for (; it != entries.end() && it->code_point <= last; ++it) {
      for (char32_t partner : it->mapped) {
        if (partner != 0) append_hex(body, partner);
      }
    }
  }

  // PCRE2 cannot negate a shorthand inside a class with extra ranges, so such a class
  // becomes a one-character alternation (or, negated, lookaheads before one character).
  void emit_class(const std::string& body, bool negated,
                  const std::vector<char32_t>& negated_shorthands) {
    if (negated_shorthands.empty()) {
      if (body.empty()) {
        out_ += negated ? "(?s:.)" : kNeverMatches;  // only lone surrogates were named
      } else {
        out_ += (negated ? "[^" : "[") + body + "]";
      }
      return;
    }
    out_ += "(?:";
    // For example, [a\W] becomes (?:[a]|[^word]) and [^a\W] becomes (?![a])[word], that is, a word
    // character other than a.
    if (!negated) {
      if (!body.empty()) out_ += "[" + body + "]|";
      for (size_t k = 0; k < negated_shorthands.size(); ++k) {
        if (k > 0) out_ += '|';
        out_ += "[^" + shorthand_body(negated_shorthands[k]) + "]";
      }
    } else {
      if (!body.empty()) out_ += "(?![" + body + "])";
      // Every negated shorthand except the last becomes a lookahead, and the last one consumes the
      // character. A character in none of the excluded sets must be in every one of the positive
      // shorthand classes.
      for (size_t k = 0; k + 1 < negated_shorthands.size(); ++k) {
        out_ += "(?=[" + shorthand_body(negated_shorthands[k]) + "])";
      }
      out_ += "[" + shorthand_body(negated_shorthands.back()) + "]";
    }
    out_ += ")";
  }

  void translate_group_open() {
    // A plain '(' opens capturing group number group_count_ + 1.
    if (!take_if('?')) {
      push_group(++group_count_);
      out_ += '(';
      return;
    }
    // Every '(?' form first pushes a non-capturing entry; the forms that are not groups pop it
    // again.
    push_group(0);
    const size_t start = position_ - 1;
    const char32_t c = peek();
    // A (?#...) comment is dropped up to the first ')'.
    if (c == '#') {
      pop_group();
      while (!at_end() && take() != ')') {
      }
      return;
    }
    // (?P<name>...) is passed through, because PCRE2 reads that syntax, and is numbered here.
    // (?P=name) is a back reference checked against the names seen so far.
    if (c == 'P') {
      take();
      out_ += "(?P";
      if (peek() == '=') {
        pop_group();  // a back reference, closed by its own ')'
        translate_named_reference();
      } else {
        open_groups_.back() = ++group_count_;
        // name_start skips the '<'; the name ends just before the '>' that copy_through consumes.
        const size_t name_start = i_ + 1;
        copy_through('>');
        group_names_[std::string(pattern_.substr(name_start, i_ - 1 - name_start))] = group_count_;
      }
      return;
    }
    if (c == '<' && (peek(1) == '=' || peek(1) == '!')) {
      out_ += "(?<";
      take();
      utf8::append(out_, take());
      return;
    }
    if (c == ':' || c == '=' || c == '!' || c == '>') {
      out_ += "(?";
      utf8::append(out_, take());
      return;
    }
    // copy_through copies the condition up to its ')'; the group's body is translated as usual
    // afterwards.
    if (c == '(') {
      out_ += "(?";
      take();
      out_ += '(';
      copy_through(')');
      return;
    }
    translate_inline_flags(start);
  }

  void translate_named_reference() {
    copy_through('=');
    const size_t name_start = i_;
    const size_t name_position = position_;
    copy_through(')');
    // The name lies between the '=' and the ')' that copy_through consumes.
    const std::string name(pattern_.substr(name_start, i_ - 1 - name_start));
    const auto found = group_names_.find(name);
    if (found == group_names_.end()) {
      if (pattern_[i_ - 1] != ')') return;  // PCRE2 reports the unfinished name
      fail("unknown group name " + repr_str(name), name_position);
    }
    if (!closed_groups_.contains(found->second))
      fail("cannot refer to an open group", name_position);
  }

  void copy_through(char32_t last) {
    while (!at_end()) {
      const char32_t c = take();
      utf8::append(out_, c);
      if (c == last) return;
    }
  }

  // (?imsx-imsx) and (?imsx-imsx:...): verbose mode is ours to apply; the rest PCRE2 knows.
  void translate_inline_flags(size_t start) {
    // i changes both scope_, for the case-partner classes, and PCRE2's flags; m and s go to PCRE2
    // only; x goes to the translator only; u is accepted and dropped. For example, (?x-i:...)
    // emits (?-i: and sets verbose mode until the group's ')'.
    std::string pcre2_flags;
    bool removing = false;
    while (true) {
      if (at_end()) fail("missing -, : or )", start);
      const char32_t c = take();
      if (c == ')' || c == ':') {
        const bool scoped = c == ':';
        if (!scoped) {
          // scope_ has already changed and is not restored here, so the flags last until the
          // enclosing group's ')' or the end of the pattern. (?x) on its own emits nothing.
          pop_group();  // a global flag group closes here and applies from now on
          if (!pcre2_flags.empty()) out_ += "(?" + pcre2_flags + ")";
        } else {
          out_ += "(?" + pcre2_flags + ":";
        }
        return;
      }
      switch (c) {
        case '-':
          removing = true;
          pcre2_flags += '-';
          break;
        case 'i':
          scope_.ignore_case = !removing;
          pcre2_flags += 'i';
          break;
        case 'm':
        case 's':
          pcre2_flags += static_cast<char>(c);
          break;
        case 'x':
          scope_.verbose = !removing;
          break;
        case 'u':
          break;
        case 'a':
        case 'L':
          fail("ASCII-only and locale matching are not supported", start);
        default:
          fail("unknown extension ?" + utf8::encode(std::u32string(1, c)), start);
      }
    }
  }

  // {m,n} as Python reads it ({,n} and {,} included); anything else is a literal brace.
  void translate_brace(bool follows_anchor, size_t start) {
    // Saves the position so that a brace that is not a valid quantifier can be re-read as a
    // literal '{' followed by its text. For example, {,3} gives {0,3}, {2,} stays {2,} and {x}
    // gives \{ followed by x and }.
    const size_t saved_i = i_;
    const size_t saved_position = position_;
    std::string low, high;
    while (is_digit(peek())) low += static_cast<char>(take());
    const bool has_comma = take_if(',');
    if (has_comma) {
      while (is_digit(peek())) high += static_cast<char>(take());
    }
    if ((low.empty() && !has_comma) || !take_if('}')) {
      i_ = saved_i;
      position_ = saved_position;
      out_ += "\\{";
      return;
    }
    if (follows_anchor) fail("nothing to repeat", start);
    out_ += '{';
    out_ += low.empty() ? "0" : low;
    if (has_comma) {
      out_ += ',';
      out_ += high;
    }
    out_ += '}';
  }

  std::string_view pattern_;
  // Byte index into pattern_; position_ counts the same progress in code points.
  size_t i_ = 0;
  size_t position_ = 0;        // code points read, for error positions
  bool after_anchor_ = false;  // the last item was ^, $, \A, \Z, \b or \B
  Scope scope_;
  std::vector<Scope> scopes_;
  std::vector<int> open_groups_;  // beside scopes_: the group number, 0 when not capturing
  // Counts every capturing group opened so far, named ones included.
  int group_count_ = 0;
  // Group numbers whose ')' has been read; back references may only name these.
  std::unordered_set<int> closed_groups_;
  // Maps each name defined so far to its group number.
  std::unordered_map<std::string, int> group_names_;
  std::string out_;
};

}  // namespace

std::optional<char32_t> simple_escape(char32_t letter) {
  switch (letter) {
    case 'a':
      return 0x07;
    case 'f':
      return 0x0C;
    case 'n':
      return 0x0A;
    case 'r':
      return 0x0D;
    case 't':
      return 0x09;
    case 'v':
      return 0x0B;
    case '\\':
      return '\\';
    default:
      return std::nullopt;
  }
}

// A leading 0 starts an octal escape of up to three digits. Three octal digits starting with 1-7
// also give a character. Any other one or two digits are a group number. For example, \0 is NUL,
// \12 is group 12, \18 is group 18, \123 is 0o123, and \400 fails because it is above 0o377.
NumericEscape numeric_escape(char32_t first, std::string_view rest, size_t start) {
  // Digits are ASCII, so the bytes of `rest` that are digits are its digit characters.
  const auto at = [rest](size_t k) -> char32_t {
    return k < rest.size() ? static_cast<unsigned char>(rest[k]) : 0;
  };
  std::string digits(1, static_cast<char>(first));
  if (first == '0') {
    // at(k) reads the k-th byte after the first digit; digits.size() - 1 is how many bytes have
    // been taken from rest.
    while (digits.size() < 3 && is_octal_digit(at(digits.size() - 1))) {
      digits += static_cast<char>(at(digits.size() - 1));
    }
    return {digits, static_cast<char32_t>(std::stoi(digits, nullptr, 8))};
  }
  if (!is_digit(at(0))) return {digits, std::nullopt};
  digits += static_cast<char>(at(0));
  if (!is_octal_digit(first) || !is_octal_digit(at(0)) || !is_octal_digit(at(1))) {
    return {digits, std::nullopt};
  }
  digits += static_cast<char>(at(1));
  const int value = std::stoi(digits, nullptr, 8);
  if (value > 0377) fail("octal escape value \\" + digits + " outside of range 0-0o377", start);
  return {digits, static_cast<char32_t>(value)};
}

// Appends ' at position N' to the message, where N counts code points from the pattern's or
// template's start.
void fail(const std::string& message, size_t position) {
  throw PyError(PyErrorKind::ValueError, message + " at position " + std::to_string(position));
}

TranslatedPattern translate(std::string_view pattern, int flags) {
  // Any bit outside the five supported flags is refused.
  if ((flags & ~kSupportedFlags) != 0) {
    throw PyError(PyErrorKind::ValueError, "unsupported regular expression flags");
  }
  TranslatedPattern translated;
  translated.pcre2 = Translator(pattern, flags).run();
  // PCRE2_CASELESS covers the ordinary case pairs; the translator has already added the extra
  // partners.
  if (flags & kIgnoreCase) translated.options |= PCRE2_CASELESS;
  // In multi-line mode Python's "^" also matches after a line feed that ends the subject.
  translated.options |= PCRE2_ALT_CIRCUMFLEX;
  if (flags & kMultiline) translated.options |= PCRE2_MULTILINE;
  if (flags & kDotAll) translated.options |= PCRE2_DOTALL;
  return translated;
}

}  // namespace kestrun::lang::regex_detail
