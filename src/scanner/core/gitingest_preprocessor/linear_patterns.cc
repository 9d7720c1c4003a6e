#include "scanner/core/gitingest_preprocessor/linear_patterns.h"

#include <algorithm>
#include <optional>
#include <string>

#include "lang/regex.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::scanner::gitingest_preprocessor {

namespace {

constexpr size_t kNpos = std::string_view::npos;

// A name: one `first` character, then `rest` characters (`rest` includes `first`), at least
// `min_length` characters in all.
struct NameShape {
  bool (*first)(char32_t);
  bool (*rest)(char32_t);
  size_t min_length;
};

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_name_start(char32_t c) { return is_ascii_letter(c) || c == '_'; }
bool is_ascii_name_char(char32_t c) { return is_ascii_name_start(c) || is_ascii_digit(c); }
bool is_upper_letter(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool is_upper_name_char(char32_t c) { return is_upper_letter(c) || is_ascii_digit(c) || c == '_'; }

constexpr NameShape kWord{lang::text::is_word, lang::text::is_word, 1};
constexpr NameShape kConstantName{is_upper_letter, is_upper_name_char, 3};
constexpr NameShape kIdentifier{is_ascii_name_start, is_ascii_name_char, 1};

size_t skip_spaces(std::string_view text, size_t at) {
  while (at < text.size()) {
    size_t next = at;
    if (!lang::text::is_space(lang::utf8::next(text, next))) break;
    at = next;
  }
  return at;
}

// Calls `try_rest(name)` for the leftmost possible name of each run of name characters that "\s*="
// follows (every pattern here goes on so); it gives the end of the whole match, or nullopt when
// the rest of the pattern fails after that name. The rest never begins with a name character, so
// a start later in the same run would reach the same run end and fail the same way. Runs are
// found backwards from each "=", so the text between assignments is never decoded, and only
// where "\s*" after the "=" leads to one of `value_starts` (when given), which the rest needs.
template <typename TryRest>
void for_each_name(std::string_view text, const NameShape& shape, std::string_view value_starts,
                   TryRest try_rest) {
  size_t resume = 0;  // matches do not overlap: the end of the last one
  for (size_t equals = text.find('='); equals != kNpos;
       equals = text.find('=', std::max(equals + 1, resume))) {
    if (!value_starts.empty()) {
      size_t value = skip_spaces(text, equals + 1);
      if (value == text.size() || value_starts.find(text[value]) == kNpos) continue;
    }
    size_t run_end = equals;
    while (run_end > resume) {
      size_t before = run_end;
      if (!lang::text::is_space(lang::utf8::previous(text, before))) break;
      run_end = before;
    }
    size_t run_start = run_end;
    while (run_start > resume) {
      size_t before = run_start;
      if (!shape.rest(lang::utf8::previous(text, before))) break;
      run_start = before;
    }
    size_t name_start = kNpos;
    size_t name_length = 0;
    for (size_t at = run_start; at < run_end;) {
      size_t next = at;
      char32_t c = lang::utf8::next(text, next);
      if (name_start == kNpos && shape.first(c)) name_start = at;
      if (name_start != kNpos) ++name_length;
      at = next;
    }
    if (name_start == kNpos || name_length < shape.min_length) continue;
    if (std::optional<size_t> end = try_rest(Span{name_start, run_end})) resume = *end;
  }
}

// "\s*=\s*" and then `then` at `at`: the end of the match, or nullopt. Matched by hand rather than
// by the engine so that no call scans the long rest of the text.
std::optional<size_t> assignment_to(std::string_view text, size_t at, std::string_view then) {
  at = skip_spaces(text, at);
  if (at >= text.size() || text[at] != '=') return std::nullopt;
  at = skip_spaces(text, at + 1);
  if (text.substr(at, then.size()) != then) return std::nullopt;
  return at + then.size();
}

// "\s*=\s*" + prefix + a quote: the quote's position, or nullopt.
std::optional<size_t> assigned_quote(std::string_view text, size_t at, std::string_view prefix) {
  std::optional<size_t> quote = assignment_to(text, at, prefix);
  if (!quote || *quote >= text.size() || (text[*quote] != '"' && text[*quote] != '\'')) {
    return std::nullopt;
  }
  return quote;
}

size_t after_one_character(std::string_view text, size_t at) {
  lang::utf8::next(text, at);
  return at;
}

// Quotes come in two kinds; per kind, remembers that no closing quote can follow any more.
class QuoteKinds {
 public:
  bool exhausted(char quote) const { return exhausted_[index(quote)]; }
  void exhaust(char quote) { exhausted_[index(quote)] = true; }

 private:
  static int index(char quote) { return quote == '"' ? 0 : 1; }
  bool exhausted_[2] = {false, false};
};

// For `name = "text" ... | ... llm`: the closing quote is the first one after which the first pipe
// opens a segment (up to the next pipe) that holds "llm". Candidates arrive in text order, so per
// quote kind every quote is looked at once, and each segment is searched once.
class PipedModelCloser {
 public:
  explicit PipedModelCloser(std::string_view text) : text_(text) {
    for (size_t at = text.find('|'); at != kNpos; at = text.find('|', at + 1)) {
      pipes_.push_back(at);
    }
    model_ends_.resize(pipes_.size());
  }

  // The closing quote at or after `from` and the end of the match (after the segment's last "llm"),
  // or nullopt.
  std::optional<Span> close(char quote, size_t from) {
    if (kinds_.exhausted(quote)) return std::nullopt;
    for (size_t at = text_.find(quote, from); at != kNpos; at = text_.find(quote, at + 1)) {
      auto pipe = std::upper_bound(pipes_.begin(), pipes_.end(), at);
      if (pipe == pipes_.end()) break;
      if (std::optional<size_t> end = model_end(static_cast<size_t>(pipe - pipes_.begin()))) {
        return Span{at, *end};
      }
    }
    kinds_.exhaust(quote);
    return std::nullopt;
  }

 private:
  std::optional<size_t> model_end(size_t pipe_index) {
    std::optional<std::optional<size_t>>& known = model_ends_[pipe_index];
    if (!known) {
      size_t start = pipes_[pipe_index] + 1;
      size_t end = pipe_index + 1 < pipes_.size() ? pipes_[pipe_index + 1] : text_.size();
      size_t last = text_.substr(start, end - start).rfind("llm");
      known = last == kNpos ? std::nullopt : std::optional<size_t>(start + last + 3);
    }
    return *known;
  }

  std::string_view text_;
  std::vector<size_t> pipes_;
  std::vector<std::optional<std::optional<size_t>>> model_ends_;
  QuoteKinds kinds_;
};

}  // namespace

void find_fstring_assignments(std::string_view text, const MatchVisitor& visit) {
  QuoteKinds kinds;
  for_each_name(text, kWord, "f", [&](Span name) -> std::optional<size_t> {
    std::optional<size_t> opening = assigned_quote(text, name.end, "f");
    if (!opening) return std::nullopt;
    char quote = text[*opening];
    size_t closing = kinds.exhausted(quote) ? kNpos : text.find(quote, *opening + 1);
    if (closing == kNpos) {
      kinds.exhaust(quote);
      return std::nullopt;
    }
    visit({{name.start, closing + 1}, name, {*opening + 1, closing}});
    return closing + 1;
  });
}

void find_piped_model_assignments(std::string_view text, const MatchVisitor& visit) {
  // Nothing can match without "llm" after a pipe; pipes are rare, so look for one first.
  size_t pipe = text.find('|');
  if (pipe == kNpos || text.find("llm", pipe) == kNpos) return;
  PipedModelCloser closer(text);
  for_each_name(text, kWord, "\"'", [&](Span name) -> std::optional<size_t> {
    std::optional<size_t> opening = assigned_quote(text, name.end, "");
    if (!opening || *opening + 1 >= text.size()) return std::nullopt;
    std::optional<Span> closed =
        closer.close(text[*opening], after_one_character(text, *opening + 1));
    if (!closed) return std::nullopt;
    visit({{name.start, closed->end}, name, {*opening + 1, closed->start}});
    return closed->end;
  });
}

void find_template_constructor_calls(std::string_view text, const MatchVisitor& visit) {
  if (text.find("PromptTemplate.from_template") == kNpos) return;  // nothing can match
  const lang::RegexSubject subject(text);
  static const lang::Regex kHead(R"(PromptTemplate\.from_template\s*\(\s*(["']))");
  static const lang::Regex kDoubleQuoteClose(R"("\s*\))");
  static const lang::Regex kSingleQuoteClose(R"('\s*\))");
  // Heads cannot overlap one another, nor closers of one kind, so a head's closer is the first
  // of its kind found after its quote, and one search serves every head up to that closer.
  std::optional<lang::Match> closes[2];
  QuoteKinds kinds;
  size_t resume = 0;
  for (std::optional<lang::Match> head = kHead.search(subject); head;
       head = kHead.search(subject, resume)) {
    resume = head->end();
    if (head->end() >= text.size()) break;
    const char quote = head->group(1)[0];
    if (kinds.exhausted(quote)) continue;
    const size_t earliest = after_one_character(text, head->end());
    std::optional<lang::Match>& close = closes[quote == '"' ? 0 : 1];
    if (!close || close->start() < earliest) {
      close = (quote == '"' ? kDoubleQuoteClose : kSingleQuoteClose).search(subject, earliest);
    }
    if (!close) {  // this kind never closes again
      kinds.exhaust(quote);
      continue;
    }
    visit({{head->start(), close->end()}, {}, {head->end(), close->start()}});
    resume = close->end();
  }
}

void find_tagged_texts(std::string_view text, std::string_view opening, std::string_view closing,
                       const MatchVisitor& visit) {
  find_tagged_texts(lang::RegexSubject(text), lang::Regex(opening, lang::kIgnoreCase),
                    lang::Regex(closing, lang::kIgnoreCase), visit);
}

void find_tagged_texts(const lang::RegexSubject& text, const lang::Regex& opening,
                       const lang::Regex& closing, const MatchVisitor& visit) {
  // Tags cannot overlap, so an opening tag's closing one is the first found after it, and one
  // search serves every opening tag up to that closing one; once no closing tag follows an
  // opening one, none follows a later opening tag either.
  std::optional<lang::Match> close;
  size_t resume = 0;
  for (std::optional<lang::Match> open = opening.search(text); open;
       open = opening.search(text, resume)) {
    if (!close || close->start() < open->end()) close = closing.search(text, open->end());
    if (!close) break;
    visit({{open->start(), close->end()}, {}, {open->end(), close->start()}});
    resume = close->end();
  }
}

void find_line_start_constants(std::string_view text, const MatchVisitor& visit) {
  for_each_name(text, kConstantName, "", [&](Span name) -> std::optional<size_t> {
    if (name.start > 0 && text[name.start - 1] != '\n') return std::nullopt;
    size_t equals = skip_spaces(text, name.end);
    if (equals >= text.size() || text[equals] != '=') return std::nullopt;
    visit({{name.start, equals + 1}, name, {}});
    return equals + 1;
  });
}

void find_constructor_assignments(std::string_view text, std::string_view constructor,
                                  bool any_identifier, const MatchVisitor& visit) {
  if (text.find(constructor) == kNpos) return;  // nothing can match
  for_each_name(text, any_identifier ? kIdentifier : kConstantName, constructor.substr(0, 1),
                [&](Span name) -> std::optional<size_t> {
                  std::optional<size_t> end = assignment_to(text, name.end, constructor);
                  if (!end) return std::nullopt;
                  visit({{name.start, *end}, name, {}});
                  return end;
                });
}

}  // namespace kestrun::scanner::gitingest_preprocessor
