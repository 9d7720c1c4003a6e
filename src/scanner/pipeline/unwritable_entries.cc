#include "scanner/pipeline/unwritable_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include "lang/path.h"
#include "lang/utf8.h"

namespace kestrun::scanner::pipeline {

namespace {

struct CloseDirectory {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirectoryStream = std::unique_ptr<DIR, CloseDirectory>;

bool is_utf8(std::string_view name) { return !lang::utf8::strict_decode_error(name); }

// The library's default exclusions leave out every ".git" folder, at any depth, so nothing in it
// reaches the digest; walking it would list the whole object store on every scan.
constexpr std::string_view kUnreadFolder = ".git";

// The kind of entry without following a link; DT_UNKNOWN on file systems that do not say.
unsigned char entry_type(DIR* directory, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  struct stat info;
  if (::fstatat(::dirfd(directory), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return DT_UNKNOWN;
  }
  if (S_ISDIR(info.st_mode)) return DT_DIR;
  if (S_ISLNK(info.st_mode)) return DT_LNK;
  return DT_REG;
}

// What the library shows after " -> ": the last component of the link's target.
bool link_target_is_utf8(DIR* directory, const char* name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(::dirfd(directory), name, target.data(), target.size());
  if (length < 0) return true;
  target.resize(static_cast<size_t>(length));
  return is_utf8(lang::path::name(target));
}

}  // namespace

UnwritableEntries unwritable_entries(std::string_view root) {
  const std::string root_bytes = lang::utf8::encode_surrogateescape(root);
  UnwritableEntries found;
  std::vector<std::string> pending{""};  // directories to list, relative, as bytes
  while (!pending.empty()) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    const std::string folder = relative.empty() ? root_bytes : root_bytes + "/" + relative;
    DirectoryStream directory(::opendir(folder.c_str()));
    if (!directory) continue;
    while (const dirent* entry = ::readdir(directory.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
      const unsigned char type = entry_type(directory.get(), *entry);
      if (!is_utf8(name)) {
        found.names.push_back(lang::utf8::decode_surrogateescape(path));
      } else if (type == DT_LNK && !link_target_is_utf8(directory.get(), entry->d_name)) {
        found.link_targets.push_back(lang::utf8::decode_surrogateescape(path));
      } else if (type == DT_DIR && name != kUnreadFolder) {
        pending.push_back(std::move(path));
      }
    }
  }
  return found;
}

}  // namespace kestrun::scanner::pipeline
