/*
 * Normalises file paths and symbol names, and compares paths. normalized_path_text does the
 * segment work that normalize_path, norm_repo_path and path_depth build on. same_path and
 * path_match compare the results both as whole texts and by file name.
 */
#include "scanner/core/merger/paths.h"

#include <algorithm>
#include <vector>

#include "lang/errors.h"
#include "lang/text.h"
#include "scanner/core/merger/record_reads.h"

namespace kestrun::scanner::merger {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_drive(std::string_view path) {
  // A path shorter than two characters gets a letter that fails the range test, so path[1] is
  // never read.
  const char letter = path.size() >= 2 ? path[0] : '\0';
  return ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')) && path[1] == ':';
}

const std::string& path_text(const lang::Value& path) {
  if (!path.is_str()) {
    throw lang::PyError(
        lang::PyErrorKind::TypeError,
        std::string("expected str, bytes or os.PathLike object, not ") + lang::type_name(path));
  }
  return path.as_str();
}

}  // namespace

std::string normalized_path_text(std::string_view path) {
  std::string result;
  if (has_drive(path)) {
    result.append(path.data(), 2);
    path.remove_prefix(2);
  }
  const bool rooted = !path.empty() && is_separator(path.front());
  if (rooted) result += '/';

  std::vector<std::string_view> segments;
  size_t start = 0;
  // The <= bound also visits the text after the last separator, even when it is empty. For
  // example, "a//b/./../c" gives a, then b, then ".." drops b, then c, so the result is "a/c".
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view segment = path.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment != "..") {
      segments.push_back(segment);
    } else if (!segments.empty() && segments.back() != "..") {
      segments.pop_back();
    } else if (!rooted) {
      segments.push_back(segment);
    }
  }

  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) result += '/';
    result += segments[i];
  }
  return result.empty() ? "." : result;
}

std::string_view file_name(std::string_view normalized) {
  const size_t slash = normalized.rfind('/');
  if (slash != std::string_view::npos) return normalized.substr(slash + 1);
  // When there is no slash, a drive prefix is skipped, so "C:a" gives "a". A bare root "/" gives
  // an empty name.
  return has_drive(normalized) ? normalized.substr(2) : normalized;
}

std::string normalize_path(const lang::Value& path) {
  if (!path) return "";
  return normalized_path_text(path_text(path));
}

std::string normalize_symbol(const lang::Value& symbol) {
  if (!symbol) return "";
  // Strips the surrounding whitespace and turns each remaining space into an underscore, so "  get
  // user " gives "get_user".
  return lang::text::replace(lang::text::strip(text(symbol, "strip")), " ", "_");
}

std::string norm_repo_path(const lang::Value& path) {
  if (!path) return "";
  std::string_view written = text(path, "replace");
  // "./" goes once before the rules run; the rules would drop it anyway, so the canonical
  // form always equals normalize_path's (the indices rely on that).
  if (written.starts_with("./") || written.starts_with(".\\")) written.remove_prefix(2);
  return normalized_path_text(written);
}

int64_t path_depth(const lang::Value& path) {
  const std::string normalized = norm_repo_path(path);
  // A rooted path counts its leading slash: "a/b/c" gives 2, "/a" gives 1 and "." gives 0.
  return static_cast<int64_t>(std::count(normalized.begin(), normalized.end(), '/'));
}

PathAgreement same_path(const lang::Value& a, const lang::Value& b) {
  const std::string na = norm_repo_path(a);
  const std::string nb = norm_repo_path(b);
  if (!na.empty() && na == nb) return {.full = true};
  const std::string_view name = file_name(na);
  // This line is reached only without a full match, so the two flags never both hold. An empty
  // name, as from "/", never matches.
  return {.file_name_only = !name.empty() && name == file_name(nb)};
}

PathAgreement path_match(const lang::Value& ast_path, const lang::Value& git_path) {
  if (!ast_path || !git_path) return {};
  const std::string a = normalize_path(ast_path);
  const std::string b = normalize_path(git_path);
  // Unlike same_path, equal paths set both flags here.
  return {.full = a == b, .file_name_only = file_name(a) == file_name(b)};
}

}  // namespace kestrun::scanner::merger
