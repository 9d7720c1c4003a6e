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

// What `path` below `top` occupies on disk when it is a regular file reached through no link.
uint64_t space_beneath(int top, std::string_view path) {
  const lang::FileDescriptor file = lang::open_beneath(top, path, O_PATH);
  struct stat st;
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

}  // namespace

uint64_t largest_tracked_file(const std::string& index_path, const std::string& top,
                              uint64_t from_size) {
  const std::optional<std::string> index = read_index_file(index_path);
  if (!index) return 0;
  const lang::FileDescriptor top_folder(
      ::open(lang::path::os_path(top).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (top_folder.get() < 0) return 0;
  uint64_t largest = 0;
  for_each_index_entry(*index, [&](const IndexEntry& entry) {
    if ((entry.mode & S_IFMT) == S_IFREG && entry.stat.size >= from_size) {
      largest = std::max(largest, space_beneath(top_folder.get(), entry.name));
    }
  });
  return largest;
}

}  // namespace kestrun::common::project_context
