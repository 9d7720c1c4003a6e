// The lines of a .gitignore or .gitingestignore, read with the digest library's rules: white
// space stripped, blank lines and "#" comments dropped, a leading "!" kept as negation, leading
// "/" removed, and the file's folder put in front the way a path join does. Unlike the library,
// a line whose bytes are not text is skipped instead of failing the whole file, and a file that
// starts with a UTF-16 byte order mark is read as UTF-16.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::scanner::pipeline {

struct IgnoreLine {
  size_t number;        // 1-based, in the file
  std::string pattern;  // "!" in front for a negation
};

struct IgnoreFileLines {
  std::vector<IgnoreLine> lines;
  std::vector<size_t> undecodable;  // numbers of the lines that are not text
};

// `folder` is the file's folder relative to the repository root ("" for the root).
IgnoreFileLines read_ignore_lines(std::string_view folder, std::string_view bytes);

}  // namespace kestrun::scanner::pipeline
