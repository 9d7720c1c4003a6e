/*
 * Decides which of kestrun's own paths the digest leaves out, and turns paths into loggable text.
 * Folder names are matched at any depth, while own_entries gives root-relative paths: the fixed
 * root entries plus each configured path inside the repository, each listed once.
 */
#include "scanner/pipeline/digest_exclusions.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "common/config/config_constants.h"
#include "common/project_context/scan_state.h"
#include "lang/path.h"
#include "lang/utf8.h"

namespace kestrun::scanner::pipeline {

namespace {

constexpr std::string_view kOwnRootEntries[] = {common::project_context::kStateDir,
                                                common::config::kConfigFile};

constexpr std::string_view kOutputFolder = "kestrun_output";

// Code points 0xDC80 to 0xDCFF stand for bytes 0x80 to 0xFF that were not valid UTF-8.
bool is_escaped_byte(char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

}  // namespace

bool is_own_folder_name(std::string_view name) {
  return name == kOutputFolder || name == common::project_context::kStateDir;
}

std::vector<std::string> own_entries(std::string_view repository,
                                     const std::vector<std::string>& paths) {
  std::vector<std::string> entries(std::begin(kOwnRootEntries), std::end(kOwnRootEntries));
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    const std::string resolved = lang::path::resolve(path);
    if (!lang::path::is_within(resolved, repository)) continue;
    std::string inside = lang::path::relative_to(resolved, repository);
    // "." is the repository itself, and the search keeps a path already listed, such as
    // ".kestrun", from appearing twice.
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
      // For example, U+DCFF prints as "\xff"; the five chars hold four characters and the NUL.
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c - 0xDC00));
      printable += hex;
    } else {
      // A valid character is copied as its original bytes.
      printable.append(path.substr(start, i - start));
    }
  }
  return printable;
}

}  // namespace kestrun::scanner::pipeline
