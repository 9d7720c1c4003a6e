// fnmatch as Python 3.13 translates patterns (fnmatch.translate semantics).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::lang {

// The regular expression text fnmatch.translate returns.
std::string fnmatch_translate(std::string_view pattern);

// A compiled pattern; match() is fnmatch.fnmatchcase (no case folding).
class FnmatchPattern {
 public:
  explicit FnmatchPattern(std::string_view pattern);
  ~FnmatchPattern();
  FnmatchPattern(FnmatchPattern&&) noexcept;
  FnmatchPattern& operator=(FnmatchPattern&&) noexcept;
  bool match(std::string_view name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

bool fnmatchcase(std::string_view name, std::string_view pattern);

// The runs of literal characters of a pattern, in order, as fnmatch.translate reads it
// (sets, "?" and "*" end a run; an unclosed "[" is literal). Every matching name contains
// each run.
std::vector<std::string> fnmatch_literal_runs(std::string_view pattern);

}  // namespace kestrun::lang
