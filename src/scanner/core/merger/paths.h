// Path and symbol normalisation and the two path comparisons of the merger. Both separators
// count, so paths written on either platform compare equal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lang/value.h"

namespace kestrun::scanner::merger {

// Separator runs collapse, "." goes, ".." takes its segment with it (kept at the start of a
// relative path, dropped after the root), a drive letter stays, nothing left is ".".
std::string normalized_path_text(std::string_view path);
// The part after the last "/" (after a drive letter's colon when there is no "/").
std::string_view file_name(std::string_view normalized);

// normalize_path, normalize_symbol and norm_repo_path: "" for an empty argument.
std::string normalize_path(const lang::Value& path);
std::string normalize_symbol(const lang::Value& symbol);
std::string norm_repo_path(const lang::Value& path);
// The number of "/" in norm_repo_path(path), 0 for an empty path.
int64_t path_depth(const lang::Value& path);

struct PathAgreement {
  bool full = false;
  bool file_name_only = false;
  lang::Value as_pair() const { return lang::Value::tuple({full, file_name_only}); }
};

// same_path compares canonical repository paths (a full match is never also a file-name
// match); path_match compares normalize_path forms.
PathAgreement same_path(const lang::Value& a, const lang::Value& b);
PathAgreement path_match(const lang::Value& ast_path, const lang::Value& git_path);

}  // namespace kestrun::scanner::merger
