#include "common/project_context/fingerprint.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/interrupt.h"
#include "lang/errors.h"
#include "lang/hash.h"
#include "lang/path.h"
#include "lang/regular_file.h"

namespace kestrun::common::project_context {

namespace {

namespace path = lang::path;

// Key files are kilobytes (a long pinned requirements list, a few hundred). A larger one is
// read as unreadable: its size may be holes, and a claimed terabyte would take hours to digest.
constexpr size_t kMaxKeyFileSize = size_t{256} << 20;

struct PendingDirectory {
  std::string absolute;
  std::string relative;
  std::string resolved;
  int64_t depth;
  bool through_link;
};

// The structure lines of every entry down to `max_depth`, unsorted. Linked directories are
// walked when they resolve inside the root; one outside it is listed only, so that another
// part of the machine never enters a project's id. A directory is walked once through links
// at most, besides its own place: links back to an ancestor, or many links to one folder,
// would otherwise multiply the walk with every level. The walk goes level by level in name
// order, so the same tree always chooses the same link.
std::vector<std::string> structure_lines(const std::string& root, int64_t max_depth) {
  std::vector<std::string> lines;
  std::unordered_set<std::string> walked_through_links;
  std::deque<PendingDirectory> pending{{root, "", root, 0, false}};
  while (!pending.empty()) {
    const PendingDirectory directory = std::move(pending.front());
    pending.pop_front();
    if (directory.depth > max_depth) continue;
    std::vector<std::string> names;
    try {
      names = path::list_dir(directory.absolute);
    } catch (const lang::OsError& error) {
      if (error.error_number() == EACCES || error.error_number() == EPERM) continue;
      // A folder below the root that vanished or was replaced since its parent was listed is
      // a change during the walk, not a fault of the project: only the root's must surface.
      const bool below_root = !directory.relative.empty();
      if (below_root && (error.error_number() == ENOENT || error.error_number() == ENOTDIR)) {
        continue;
      }
      throw;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      host::poll_interrupt();
      if (!should_include_in_fingerprint(name)) continue;
      const std::string entry = path::join(directory.absolute, name);
      const std::string relative =
          directory.relative.empty() ? name : directory.relative + "/" + name;
      struct stat st;
      if (::stat(path::os_path(entry).c_str(), &st) != 0) continue;  // broken link, or gone
      if (S_ISREG(st.st_mode)) {
        lines.push_back("F:" + relative + ":" + std::to_string(st.st_size));
        continue;
      }
      if (!S_ISDIR(st.st_mode)) continue;
      lines.push_back("D:" + relative);
      const bool linked = path::is_link(entry);
      const std::string resolved =
          linked ? path::resolve(entry) : path::join(directory.resolved, name);
      if (linked && !path::is_within(resolved, root)) continue;
      if ((linked || directory.through_link) && !walked_through_links.insert(resolved).second) {
        continue;
      }
      pending.push_back(
          {entry, relative, resolved, directory.depth + 1, linked || directory.through_link});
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
    if (!path::is_within(path::resolve(key_file), root)) continue;
    // Fed a piece at a time, since a key file's size may be holes that reading whole would fill
    // with memory; through a copy kept only once the whole file was read, so that a file whose
    // read fails adds nothing.
    lang::Sha256 with_file(digest);
    with_file.update("CONTENT:" + std::string(name) + ":");
    try {
      lang::read_regular_file_in_pieces(
          key_file, kMaxKeyFileSize,
          [&with_file](std::string_view piece) { with_file.update(piece); });
    } catch (const lang::OsError&) {
      continue;
    }
    digest = std::move(with_file);
  }
  return digest.hex_digest().substr(0, 32);
}

}  // namespace kestrun::common::project_context
