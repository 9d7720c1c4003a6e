/*
 * Parses a sub() replacement template once into pieces, literal runs and group references, so that
 * expanding a match only concatenates them. TemplateReader walks the template by code point and
 * passes literal code points and resolved group numbers to two callbacks. The ReplacementTemplate
 * constructor merges adjacent literals into one piece. Numeric and simple escapes are decoded by
 * the same regex_translate functions the pattern translator uses, and errors go through its fail()
 * with code-point positions.
 */
#include "lang/regex_template.h"

#include <cctype>
#include <optional>

#include "lang/errors.h"
#include "lang/regex_translate.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::lang::regex_detail {

namespace {

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

class TemplateReader {
 public:
  TemplateReader(std::string_view text, size_t group_count, const RegexGroupNames& names)
      : text_(text), group_count_(group_count), names_(names) {}

  template <typename AddLiteral, typename AddGroup>
  void read(AddLiteral add_literal, AddGroup add_group) {
    while (i_ < text_.size()) {
      const size_t start = position_;
      // start is a code-point position, used only in error messages.
      const char32_t c = take();
      if (c != '\\') {
        add_literal(c);
        continue;
      }
      if (i_ >= text_.size()) fail("bad escape (end of pattern)", start);
      const char32_t escaped = take();
      if (escaped == 'g') {
        add_group(named_group(start));
      } else if (is_digit(escaped)) {
        // numeric_escape only looks ahead, so the loop then consumes the extra digits it used. For
        // example, \12 with 12 groups is a reference to group 12, while \012 is the character
        // 0o12, a line feed.
        const NumericEscape escape = numeric_escape(escaped, text_.substr(i_), start);
        for (size_t k = 1; k < escape.digits.size(); ++k) take();
        if (escape.character) {
          add_literal(*escape.character);
        } else {
          // start + 1 points past the backslash, at the digits.
          add_group(checked_group(std::stoul(escape.digits), start + 1));
        }
      } else if (escaped == 'b') {
        add_literal(0x08);  // a backspace here, where a pattern has a word boundary
      } else if (const std::optional<char32_t> simple = simple_escape(escaped)) {
        add_literal(*simple);
      } else if (escaped < 0x80 && std::isalpha(static_cast<int>(escaped))) {
        fail("bad escape \\" + std::string(1, static_cast<char>(escaped)), start);
      } else {
        add_literal('\\');  // Python keeps unknown non-letter escapes as written
        add_literal(escaped);
      }
    }
  }

 private:
  // Reads the next code point without moving; returns 0 at the end of the text.
  char32_t peek() const {
    size_t i = i_;
    return i < text_.size() ? utf8::next(text_, i) : 0;
  }

  char32_t take() {
    ++position_;
    return utf8::next(text_, i_);
  }

  int checked_group(size_t index, size_t position) const {
    if (index > group_count_) fail("invalid group reference " + std::to_string(index), position);
    return static_cast<int>(index);
  }

  // Reads \g<...>. All-ASCII-digit names are group numbers checked against group_count; anything
  // else must be an identifier defined in the pattern. More than nine digits fail before stoul, so
  // it never sees a run that long.
  int named_group(size_t start) {
    if (peek() != '<') fail("missing <", start + 2);
    take();
    std::string name;
    while (i_ < text_.size() && peek() != '>') utf8::append(name, take());
    if (i_ >= text_.size()) {
      fail(name.empty() ? "missing group name" : "missing >, unterminated name", start + 3);
    }
    take();
    if (name.empty()) fail("missing group name", start + 3);
    bool ascii_digits = true;
    for (char ch : name) ascii_digits = ascii_digits && is_digit(static_cast<unsigned char>(ch));
    if (ascii_digits) {
      // For example, \g<0> refers to the whole match, since checked_group accepts 0.
      const size_t index = name.size() > 9 ? SIZE_MAX : std::stoul(name);
      if (index == SIZE_MAX) fail("invalid group reference " + name, start + 3);
      return checked_group(index, start + 3);
    }
    if (!text::isidentifier(name)) fail("bad character in group name '" + name + "'", start + 3);
    const auto found = names_.index.find(name);
    if (found == names_.index.end()) {
      throw PyError(PyErrorKind::IndexError, "unknown group name '" + name + "'");
    }
    return found->second;
  }

  std::string_view text_;
  size_t i_ = 0;
  size_t position_ = 0;
  size_t group_count_;
  const RegexGroupNames& names_;
};

}  // namespace

ReplacementTemplate::ReplacementTemplate(std::string_view text, size_t group_count,
                                         const RegexGroupNames& names) {
  TemplateReader(text, group_count, names)
      .read(
          [&](char32_t c) {
            // Starts a new literal piece when there is none yet or the last piece is a group, and
            // otherwise extends the last one. For example, 'ab\1cd' becomes three pieces: 'ab',
            // group 1 and 'cd'.
            if (pieces_.empty() || pieces_.back().group >= 0) pieces_.push_back({});
            utf8::append(pieces_.back().literal, c);
          },
          [&](int group) { pieces_.push_back({"", group}); });
}

void ReplacementTemplate::expand(const Match& match, std::string& out) const {
  for (const auto& piece : pieces_) {
    if (piece.group < 0) {
      out += piece.literal;
    } else {
      out += match.group(piece.group);
    }
  }
}

}  // namespace kestrun::lang::regex_detail
