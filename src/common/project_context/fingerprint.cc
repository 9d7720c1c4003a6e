#include "common/project_context/fingerprint.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "lang/errors.h"
#include "lang/hash.h"
#include "lang/path.h"
#include "lang/regular_file.h"

namespace kestrun::common::project_context {

namespace {

namespace path = lang::path;

bool is_link(const std::string& entry) {
  struct stat st;
  return ::lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct PendingDirectory {
  std::string absolute;
  std::string relative;
  int64_t depth;
};

// The structure lines of every entry down to `max_depth`, unsorted. A linked directory gets
// its line but is not entered: links could otherwise lead outside the root, or multiply the
// walk with every link back to an ancestor.
std::vector<std::string> structure_lines(const std::string& root, int64_t max_depth) {
  std::vector<std::string> lines;
  std::vector<PendingDirectory> pending{{root, "", 0}};
  while (!pending.empty()) {
    PendingDirectory directory = std::move(pending.back());
    pending.pop_back();
    if (directory.depth > max_depth) continue;
    std::vector<std::string> names;
    try {
      names = path::list_dir(directory.absolute);
    } catch (const lang::OsError& error) {
      if (error.error_number() == EACCES || error.error_number() == EPERM) continue;
      throw;
    }
    for (const std::string& name : names) {
      if (!should_include_in_fingerprint(name)) continue;
      const std::string entry = path::join(directory.absolute, name);
      const std::string relative =
          directory.relative.empty() ? name : directory.relative + "/" + name;
      struct stat st;
      if (::stat(entry.c_str(), &st) != 0) continue;  // a broken link, or a vanished entry
      if (S_ISREG(st.st_mode)) {
        lines.push_back("F:" + relative + ":" + std::to_string(st.st_size));
      } else if (S_ISDIR(st.st_mode)) {
        lines.push_back("D:" + relative);
        if (!is_link(entry)) pending.push_back({entry, relative, directory.depth + 1});
      }
    }
  }
  return lines;
}

}  // namespace

bool should_include_in_fingerprint(std::string_view name) {
  for (std::string_view pattern : kFingerprintIgnorePatterns) {
    if (name == pattern) return false;
    if (pattern.starts_with('*') && name.ends_with(pattern.substr(1))) return false;
  }
  return true;
}

std::string repo_fingerprint(std::string_view repo_path, int64_t max_depth) {
  const std::string root = path::resolve(repo_path);
  std::vector<std::string> lines = structure_lines(root, max_depth);
  std::sort(lines.begin(), lines.end());
  lang::Sha256 digest;
  for (const std::string& line : lines) digest.update(line);
  for (std::string_view name : kFingerprintKeyFiles) {
    const std::string key_file = path::join(root, std::string(name));
    // A key file linked from outside the project is not the project's content. Any kind but
    // a regular file fails the read, as a missing one does.
    if (!path::resolves_within(key_file, root)) continue;
    std::string content;
    try {
      content = lang::read_regular_file(key_file);
    } catch (const lang::OsError&) {
      continue;
    }
    digest.update("CONTENT:" + std::string(name) + ":");
    digest.update(content);
  }
  return digest.hex_digest().substr(0, 32);
}

}  // namespace kestrun::common::project_context
