#include "common/project_context/git_folder_space.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "host/interrupt.h"
#include "lang/path.h"

namespace kestrun::common::project_context {

namespace {

// Folders open at once while the walk goes down: a ref may be named a few levels deep, a pack
// lies two levels down.
constexpr size_t kDeepest = 32;

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};
using Folder = std::unique_ptr<DIR, FolderCloser>;

Folder open_folder(int parent, const char* name, int flags) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | flags);
  if (fd < 0) return nullptr;
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) ::close(fd);
  return Folder(folder);
}

uint64_t space_of(const struct stat& st) { return static_cast<uint64_t>(st.st_blocks) * 512; }

}  // namespace

uint64_t git_folder_space(const std::string& git_dir, size_t& entries_left) {
  std::vector<Folder> open;
  // The folder itself as git names it, what lies below it through no link.
  open.push_back(open_folder(AT_FDCWD, lang::path::os_path(git_dir).c_str(), 0));
  if (!open.back()) return 0;
  uint64_t space = 0;
  // Files with more than one name, by device and inode.
  std::set<std::pair<dev_t, ino_t>> linked;
  while (!open.empty() && entries_left > 0) {
    host::poll_interrupt();
    const dirent* entry = ::readdir(open.back().get());
    if (entry == nullptr) {
      open.pop_back();
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    --entries_left;
    const int parent = ::dirfd(open.back().get());
    struct stat st;
    if (::fstatat(parent, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      space += space_of(st);
      if (open.size() < kDeepest) {
        Folder below = open_folder(parent, entry->d_name, O_NOFOLLOW);
        if (below) open.push_back(std::move(below));
      }
    } else if (S_ISREG(st.st_mode) &&
               (st.st_nlink == 1 || linked.emplace(st.st_dev, st.st_ino).second)) {
      space += space_of(st);
    }
  }
  return space;
}

}  // namespace kestrun::common::project_context
