/*
 * Scans a window of source text by hand for the two assignment shapes the header gives as regular
 * expressions. It steps one UTF-8 code point at a time, so every offset stays on a character
 * boundary. find_assigned_name tests each whole run of word characters, and find_assigned_text
 * tests each occurrence of a fixed name; both then call value_start and opens to check what
 * follows. The returned views point into the given text.
 */
#include "scanner/core/ast_scanner/metadata/assignment_search.h"

#include <algorithm>
#include <string>

#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::scanner::ast_scanner {

namespace {

constexpr std::string_view kTripleQuote = R"(""")";

size_t skip_space(std::string_view text, size_t at) {
  while (at < text.size()) {
    size_t next = at;
    // next moves its index past one code point, but at takes that index only when the code point
    // is a space, so the loop stops on the first non-space without consuming it.
    if (!lang::text::is_space(lang::utf8::next(text, next))) break;
    at = next;
  }
  return at;
}

size_t skip_word(std::string_view text, size_t at) {
  while (at < text.size()) {
    size_t next = at;
    if (!lang::text::is_word(lang::utf8::next(text, next))) break;
    at = next;
  }
  return at;
}

// Where the value starts after `\s*=\s*` at `at`, or npos.
size_t value_start(std::string_view text, size_t at) {
  at = skip_space(text, at);
  if (at >= text.size() || text[at] != '=') return std::string_view::npos;
  return skip_space(text, at + 1);
}

bool opens(std::string_view text, size_t at, AssignedValue form) {
  if (at >= text.size()) return false;
  std::string_view rest = text.substr(at);
  switch (form) {
    case AssignedValue::Quoted:
      return (rest[0] == '"' || rest[0] == '\'') && !rest.starts_with(kTripleQuote);
    case AssignedValue::TripleQuoted:
      return rest.starts_with(kTripleQuote);
    case AssignedValue::Bracketed:
      return rest[0] == '{' || rest[0] == '[';
  }
  return false;
}

bool contains_word(std::string_view run, std::span<const std::string_view> words,
                   bool ignore_case) {
  std::string folded;
  if (ignore_case) {
    folded.reserve(run.size());
    for (size_t i = 0; i < run.size();) {
      char32_t c = lang::utf8::next(run, i);
      char32_t letter = lang::text::ascii_caseless_letter(c);
      // Other characters can only match themselves: ASCII ones stay, the rest never match.
      folded.push_back(static_cast<char>(letter ? letter : (c < 0x80 ? c : 0)));
    }
    // The folded copy holds one byte per code point, so its offsets differ from those of run; the
    // search only asks whether a word occurs, never where.
    run = folded;
  }
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return run.find(word) != run.npos; });
}

}  // namespace

std::optional<std::string_view> find_assigned_name(std::string_view text,
                                                   std::span<const std::string_view> words,
                                                   bool ignore_case, AssignedValue form) {
  // A match can only start where a run of word characters starts (the group would extend to
  // the left otherwise), and it takes the whole run; so each run is tested once.
  for (size_t at = 0; at < text.size();) {
    size_t end = skip_word(text, at);
    if (end == at) {
      lang::utf8::next(text, at);
      continue;
    }
    std::string_view run = text.substr(at, end - at);
    if (contains_word(run, words, ignore_case)) {
      // The \s*=\s* must follow the run directly. With words {"prompt"} and the text system_prompt
      // = {, the run ends at offset 13. The space, the '=' and the next space are skipped, and
      // Bracketed accepts the '{', so "system_prompt" is returned.
      size_t value = value_start(text, end);
      if (value != std::string_view::npos && opens(text, value, form)) return run;
    }
    at = end;
  }
  return std::nullopt;
}

std::optional<std::string_view> find_assigned_text(std::string_view text, std::string_view name,
                                                   AssignedValue form) {
  const bool triple = form == AssignedValue::TripleQuoted;
  const std::string_view closing_set = triple ? R"(")" : R"("')";
  const size_t opening_length = triple ? kTripleQuote.size() : 1;
  for (size_t at : lang::text::find_all(text, name)) {
    size_t value = value_start(text, at + name.size());
    if (value == std::string_view::npos || !opens(text, value, form)) continue;
    size_t first = value + opening_length;
    // For Quoted, the value ends at the next quote of either kind, whichever kind opened it; for
    // TripleQuoted, only '"' is searched.
    size_t closing = text.find_first_of(closing_set, first);
    // No later assignment can find a closing quote either.
    if (closing == std::string_view::npos) return std::nullopt;
    // For a triple-quoted value, the first " after the opening must start """; otherwise this
    // occurrence of the name is passed over and the next one is tried.
    if (triple && !text.substr(closing).starts_with(kTripleQuote)) continue;
    return text.substr(first, closing - first);
  }
  return std::nullopt;
}

}  // namespace kestrun::scanner::ast_scanner
