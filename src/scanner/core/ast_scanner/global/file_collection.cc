/*
 * Chooses the Python files that a multi-file analysis reads and names them relative to the root.
 * Collection walks the recursive glob once and filters each entry in turn by name, skipped
 * directory, stat result, link target and size, so the result keeps the glob's order. The naming
 * helpers fall back to the bare name or stem when a file is not below the root.
 */
#include "scanner/core/ast_scanner/global/file_collection.h"

#include <sys/stat.h>

#include <optional>

#include "lang/errors.h"
#include "lang/path.h"
#include "lang/text.h"
#include "scanner/core/ast_scanner/logger.h"

namespace kestrun::scanner::ast_scanner::global {

namespace {

// relative_to raises when the file is not below the root. Turning that into nullopt lets callers
// use it both as the "below" test and as the trigger for their fallbacks.
std::optional<std::string> relative_or_none(std::string_view root, std::string_view file) {
  try {
    return lang::path::relative_to(file, root);
  } catch (const lang::PyError&) {
    return std::nullopt;
  }
}

bool in_skipped_directory(const std::vector<std::string>& components,
                          const CollectionRules& rules) {
  for (const std::string& component : components) {
    // Every component of the relative path is tested, and the file name is one of them. Any folder
    // ending in ".egg-info" is skipped even when it is not listed in skip_dirs.
    if (rules.skip_dirs.contains(component) || lang::text::endswith(component, ".egg-info")) {
      return true;
    }
  }
  return false;
}

bool is_below(std::string_view resolved, std::string_view resolved_root) {
  return relative_or_none(resolved_root, resolved).has_value();
}

// A regular file whose real location lies inside the root: a repository must not make the
// scan read (and later upload) files from elsewhere through a link.
bool is_regular_file_inside(const std::string& path, const std::string& os_path,
                            const struct stat& target, const std::string& resolved_root) {
  if (!S_ISREG(target.st_mode)) return false;
  struct stat own;
  // stat follows links but lstat does not. A link is kept only when its resolved target lies below
  // the resolved root, and an entry that lstat cannot read is dropped.
  if (::lstat(os_path.c_str(), &own) != 0) return false;
  return !S_ISLNK(own.st_mode) || is_below(lang::path::resolve(path), resolved_root);
}

}  // namespace

std::vector<std::string> collect_files(std::string_view root, const CollectionRules& rules) {
  const std::string root_text = lang::path::normalize(root);
  if (lang::path::is_file(root_text)) {
    if (lang::path::suffix(root_text) == ".py") return {root_text};
    return {};
  }
  const std::string resolved_root = lang::path::resolve(root_text);
  std::vector<std::string> files;
  for (std::string& path : lang::path::rglob_entries(root_text)) {
    const std::string name = lang::path::name(path);
    if (name.size() < 3 || !lang::text::endswith(name, ".py")) continue;
    const std::optional<std::string> relative = relative_or_none(root_text, path);
    // A path that cannot be made relative skips the directory test and goes on to the remaining
    // filters.
    if (relative && in_skipped_directory(lang::path::parts(*relative), rules)) continue;
    const std::string os_path = lang::path::os_path(path);
    struct stat target;
    // Entries that stat cannot read, such as dangling links, are dropped without a log line.
    if (::stat(os_path.c_str(), &target) != 0) continue;
    if (!is_regular_file_inside(path, os_path, target, resolved_root)) continue;
    // The limit is inclusive: a file of exactly max_file_size bytes (524288 by default) is kept.
    if (target.st_size > rules.max_file_size) {
      module_logger().lazy(host::LogLevel::Debug, [&] {
        return "Skipping large file (" + std::to_string(target.st_size) + " bytes): " + path;
      });
      continue;
    }
    files.push_back(std::move(path));
  }
  return files;
}

std::string repo_relative_path(std::string_view root, std::string_view file) {
  if (std::optional<std::string> relative = relative_or_none(root, file)) return *relative;
  return lang::path::name(file);
}

std::string relative_module_path(std::string_view root, std::string_view file) {
  const std::optional<std::string> relative = relative_or_none(root, file);
  if (!relative) return lang::path::stem(file);
  std::vector<std::string> components = lang::path::parts(*relative);
  // A file equal to the root yields "." and so an empty module path. For example "pkg/sub/mod.py"
  // splits into pkg, sub and mod.py, and its last part becomes the stem, giving "pkg.sub.mod".
  if (components.empty() || *relative == ".") return "";
  components.back() = lang::path::stem(components.back());
  return lang::text::join(components, ".");
}

}  // namespace kestrun::scanner::ast_scanner::global
