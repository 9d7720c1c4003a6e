#include "scanner/core/prompt_text.h"

#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::scanner {

namespace {

bool is_trailing_mark(char32_t c) {
  switch (c) {
    case '.':
    case '!':
    case '?':
    case ',':
    case ';':
    case ':':
    case ' ':
      return true;
    default:
      return false;
  }
}

// Replaces every leftmost, non-overlapping `prefix`, one or more characters other than `close`,
// `close` and `tail` by "{VAR}" (the regular expressions \{[^}]+\}, \$\{[^}]+\} and
// %\([^)]+\)s). The first `close` after a start is remembered so the scan stays linear.
std::string replace_placeholders(std::string_view text, std::string_view prefix, char close,
                                 std::string_view tail) {
  std::string out;
  size_t copied = 0;
  size_t search_from = 0;
  size_t close_at = 0;
  bool close_known = false;
  while (true) {
    size_t start = text.find(prefix, search_from);
    if (start == std::string_view::npos) break;
    size_t body = start + prefix.size();
    if (!close_known || close_at < body) {
      close_at = text.find(close, body);
      close_known = true;
    }
    if (close_at == std::string_view::npos) break;  // no later start can close either
    if (close_at > body && text.substr(close_at + 1).starts_with(tail)) {
      out.append(text.substr(copied, start - copied));
      out.append("{VAR}");
      copied = search_from = close_at + 1 + tail.size();
      close_known = false;
    } else {
      search_from = start + 1;
    }
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t c = lang::utf8::next(text, i);
    if (lang::text::is_space(c)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
      continue;
    }
    in_space = false;
    out.append(text, start, i - start);
  }
  return out;
}

std::string normalize_prompt_text(std::string_view text) {
  std::string out = collapse_white_space(lang::text::lower(text));
  // Every mark of the trailing run is a single byte once white space is a plain space.
  size_t keep = out.size();
  while (keep > 0 && is_trailing_mark(static_cast<unsigned char>(out[keep - 1]))) --keep;
  out.resize(keep);
  return out;
}

std::string replace_brace_placeholders(std::string_view text) {
  return replace_placeholders(text, "{", '}', "");
}

std::string template_prompt_text(std::string_view text) {
  std::string braces = replace_brace_placeholders(text);
  std::string dollars = replace_placeholders(braces, "${", '}', "");
  return replace_placeholders(dollars, "%(", ')', "s");
}

}  // namespace kestrun::scanner
