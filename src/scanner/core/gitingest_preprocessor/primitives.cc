/*
 * Holds the preprocessor's shared helpers: a process-wide replaceable debug printer, a
 * case-insensitive substring denylist test, SHA-256 hash maps of prompt text, a keyword-guided
 * search for statements at line starts, and a sort-and-dedupe for strings.
 */
#include "scanner/core/gitingest_preprocessor/primitives.h"

#include <algorithm>
#include <utility>

#include "host/console.h"
#include "host/debug_mode.h"
#include "lang/hash.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::scanner::gitingest_preprocessor {

namespace {

// A function-local static, so the printer exists on first use; installing an empty function brings
// back the environment check.
DebugPrinter& installed_printer() {
  static DebugPrinter printer;
  return printer;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

void set_debug_printer(DebugPrinter printer) { installed_printer() = std::move(printer); }

// An installed printer receives every message regardless of debug mode; without one, the
// environment is read again on each call.
void debug_print(std::string_view message) {
  if (installed_printer()) {
    installed_printer()(message);
  } else if (host::debug_mode_from_environment()) {
    host::print_out(message);
  }
}

bool is_denylisted_identifier(std::string_view variable_name) {
  if (variable_name.empty()) return false;
  std::string upper = lang::text::upper(variable_name);
  for (std::string_view member : kDenylistIdentifiers) {
    // A substring test, so "TOKEN" also flags "TOKENIZER", and "my_api_key" becomes "MY_API_KEY",
    // which contains "API_KEY".
    if (upper.find(ascii_upper(member)) != std::string::npos) return true;
  }
  return false;
}

std::string sha256_text(std::string_view text) { return lang::sha256_hex(text); }

lang::Value compute_hashes(std::string_view content, bool normalize, bool template_normalize) {
  lang::Value hashes = lang::Value::dict();
  hashes["raw_hash"] = sha256_text(content);
  if (normalize) hashes["normalized_hash"] = sha256_text(normalize_prompt_text(content));
  if (template_normalize)
    hashes["template_normalized_hash"] = sha256_text(template_prompt_text(content));
  return hashes;
}

std::vector<lang::Match> line_statement_matches(const lang::Regex& pattern,
                                                const lang::RegexSubject& subject,
                                                std::string_view keyword) {
  std::string_view text = subject.text();
  std::vector<lang::Match> matches;
  size_t resume = 0;  // matches do not overlap
  // Each occurrence of the keyword is a candidate; walking back one UTF-8 character at a time over
  // white space other than line feeds finds where its line starts.
  for (size_t at = text.find(keyword); at != std::string_view::npos;
       at = text.find(keyword, at + 1)) {
    size_t line_start = at;
    while (line_start > 0) {
      size_t before = line_start;
      char32_t c = lang::utf8::previous(text, before);
      if (c == '\n' || !lang::text::is_space(c)) break;
      line_start = before;
    }
    // Skips an occurrence preceded on its line by anything other than white space, and any line
    // start inside the previous match. For "x = def", the walk stops after "=", which is not a
    // line feed, so that occurrence is skipped.
    if (line_start < resume || (line_start > 0 && text[line_start - 1] != '\n')) continue;
    if (std::optional<lang::Match> match = pattern.match(subject, line_start)) {
      // The next candidate must start at or after this match's end.
      resume = match->end();
      matches.push_back(std::move(*match));
    }
  }
  return matches;
}

std::vector<std::string> sorted_distinct(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

}  // namespace kestrun::scanner::gitingest_preprocessor
