#include "common/project_context/largest_tracked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "common/project_context/index_entries.h"
#include "lang/file_descriptor.h"
#include "lang/path.h"
#include "lang/regular_file.h"

namespace kestrun::common::project_context {

namespace {

// What `path` below `folder` occupies on disk when it is a regular file reached through no link.
uint64_t space_beneath(int folder, std::string_view path) {
  const lang::FileDescriptor file = lang::open_beneath(folder, path, O_PATH);
  struct stat st;
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

}  // namespace

uint64_t largest_tracked_file(const std::string& index_path, const std::string& top,
                              const std::string& scanned, uint64_t from_size) {
  // The names are the index's, from the top; each is opened from the scanned folder as
  // `prefix` + the name without `dropped`.
  std::string prefix;
  std::string dropped;
  if (lang::path::is_within(top, scanned)) {
    if (top != scanned) prefix = lang::path::os_path(lang::path::relative_to(top, scanned)) + "/";
  } else if (lang::path::is_within(scanned, top)) {
    dropped = lang::path::os_path(lang::path::relative_to(scanned, top)) + "/";
  } else {
    return 0;
  }
  const std::optional<std::string> index = read_index_file(index_path);
  if (!index) return 0;
  const lang::FileDescriptor scanned_folder(
      ::open(lang::path::os_path(scanned).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (scanned_folder.get() < 0) return 0;
  uint64_t largest = 0;
  std::string below;
  for_each_index_entry(*index, [&](const IndexEntry& entry) {
    if ((entry.mode & S_IFMT) != S_IFREG || entry.stat.size < from_size ||
        !entry.name.starts_with(dropped)) {
      return;
    }
    below.assign(prefix).append(entry.name.substr(dropped.size()));
    largest = std::max(largest, space_beneath(scanned_folder.get(), below));
  });
  return largest;
}

}  // namespace kestrun::common::project_context
