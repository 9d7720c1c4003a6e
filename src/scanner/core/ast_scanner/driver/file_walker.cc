/*
 * Collects the absolute paths of Python sources for the directory entry points. A file root is
 * accepted alone by its suffix, while a directory root is searched recursively. Each ".py" entry
 * is dropped when a component below the root is a skipped directory or its name is a skipped file.
 * Skips are logged at debug level and the total found at info.
 */
#include "scanner/core/ast_scanner/driver/file_walker.h"

#include <algorithm>

#include "lang/path.h"
#include "lang/text.h"
#include "scanner/core/ast_scanner/logger.h"

namespace kestrun::scanner::ast_scanner {

namespace {

bool is_skipped_file(std::string_view name) {
  return std::find(std::begin(kSkipFiles), std::end(kSkipFiles), name) != std::end(kSkipFiles);
}

// A component below the root that names a skipped directory.
bool under_skipped_dir(const std::string& relative) {
  const std::vector<std::string> parts = lang::path::parts(relative);
  return std::any_of(parts.begin(), parts.end(),
                     [](const std::string& part) { return is_skipped_dir(part); });
}

}  // namespace

bool is_skipped_dir(std::string_view component) {
  // std::find compares literally, so the "*.egg-info" entry in kSkipDirs never matches a real
  // name; this suffix test covers it, e.g. "pkg.egg-info".
  if (lang::text::endswith(component, ".egg-info")) return true;
  return std::find(std::begin(kSkipDirs), std::end(kSkipDirs), component) != std::end(kSkipDirs);
}

std::vector<std::string> walk_python_files(const std::string& root) {
  std::vector<std::string> found;
  if (lang::path::is_file(root)) {
    // A file root is not tested against kSkipFiles, and one with another suffix gives an empty
    // list with no log line.
    if (lang::path::suffix(root) == ".py") found.push_back(lang::path::absolute(root));
    return found;
  }
  if (!lang::path::is_dir(root)) {
    module_logger().warning("Path does not exist: " + root);
    return found;
  }
  const std::string base = lang::path::normalize(root);
  for (const std::string& entry : lang::path::rglob_entries(root)) {
    const std::string name = lang::path::name(entry);
    if (!lang::text::endswith(name, ".py")) continue;
    // Paths are made relative to the normalized root first, so the root's own components never
    // cause a skip.
    if (under_skipped_dir(lang::path::relative_to(entry, base))) {
      module_logger().lazy(host::LogLevel::Debug,
                           [&] { return "Skipping file in excluded directory: " + entry; });
      continue;
    }
    if (is_skipped_file(name)) {
      module_logger().lazy(host::LogLevel::Debug,
                           [&] { return "Skipping kestrun file: " + entry; });
      continue;
    }
    found.push_back(lang::path::absolute(entry));
  }
  module_logger().info("Found " + std::to_string(found.size()) + " Python files in " + root);
  return found;
}

}  // namespace kestrun::scanner::ast_scanner
