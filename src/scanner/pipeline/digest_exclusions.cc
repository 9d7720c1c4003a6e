#include "scanner/pipeline/digest_exclusions.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "common/config/config_constants.h"
#include "common/project_context/scan_state.h"
#include "lang/path.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::scanner::pipeline {

namespace {

constexpr std::string_view kOwnRootEntries[] = {common::project_context::kStateDir,
                                                common::config::kConfigFile};

bool is_escaped_byte(char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// What a range of a character set can end with: none of the characters the library's
// exclusion argument cannot hold, nor one that means something inside a set.
bool range_end(char32_t c) {
  switch (c) {
    case ',':
    case '\\':
    case '[':
    case ']':
    case '!':
    case '^':
    case '-':
      return false;
    default:
      return !lang::text::is_space(c);
  }
}

// The narrowest set that holds `c` and can be spelled: a range between its nearest neighbours
// that can end one.
std::string surrounding_range(char32_t c) {
  char32_t low = c - 1;
  while (low > 1 && !range_end(low)) --low;
  char32_t high = c + 1;
  while (!range_end(high)) ++high;
  std::string range = "[";
  lang::utf8::append(range, low);
  range += '-';
  lang::utf8::append(range, high);
  return range + "]";
}

}  // namespace

std::string anchored_pattern(std::string_view relative_path) {
  std::string pattern = "/";
  for (size_t i = 0; i < relative_path.size();) {
    const size_t start = i;
    const char32_t c = lang::utf8::next(relative_path, i);
    switch (c) {
      case '*':
      case '?':
      case '#':
        // A one-character class is the character itself. "!" needs none: after the leading
        // "/" it never negates, and "[!]" would open a negated class.
        pattern += '[';
        pattern += static_cast<char>(c);
        pattern += ']';
        continue;
      case '[':   // "[[]" makes the interpreter's regex compiler warn of a nested set
      case ',':   // the library splits there
      case '\\':  // the library turns it into "/"
        pattern += surrounding_range(c);
        continue;
      default:
        break;
    }
    if (lang::text::is_space(c)) {
      pattern += surrounding_range(c);
    } else {
      pattern.append(relative_path.substr(start, i - start));
    }
  }
  return pattern;
}

std::vector<std::string> own_entries(std::string_view repository,
                                     const std::vector<std::string>& paths) {
  std::vector<std::string> entries(std::begin(kOwnRootEntries), std::end(kOwnRootEntries));
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    const std::string resolved = lang::path::resolve(path);
    if (!lang::path::is_within(resolved, repository)) continue;
    std::string inside = lang::path::relative_to(resolved, repository);
    if (inside != "." && std::find(entries.begin(), entries.end(), inside) == entries.end()) {
      entries.push_back(std::move(inside));
    }
  }
  return entries;
}

std::string printable_path(std::string_view path) {
  std::string printable;
  printable.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    const size_t start = i;
    const char32_t c = lang::utf8::next(path, i);
    if (is_escaped_byte(c)) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c - 0xDC00));
      printable += hex;
    } else {
      printable.append(path.substr(start, i - start));
    }
  }
  return printable;
}

}  // namespace kestrun::scanner::pipeline
