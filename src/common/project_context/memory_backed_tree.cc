#include "common/project_context/memory_backed_tree.h"

#include <limits.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/statfs.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/errors.h"
#include "lang/path.h"
#include "lang/regular_file.h"

namespace kestrun::common::project_context {

namespace {

constexpr unsigned long kZfsMagic = 0x2fc12fc1;
constexpr unsigned long kBcachefsMagic = 0xca451a4e;
constexpr unsigned long kNtfsMagic = 0x5346544e;
constexpr unsigned long kHfsPlusMagic = 0x482b;
constexpr unsigned long kUdfMagic = 0x15013346;

constexpr unsigned long kDiskBacked[] = {
    EXT4_SUPER_MAGIC,  XFS_SUPER_MAGIC,   BTRFS_SUPER_MAGIC, F2FS_SUPER_MAGIC,
    kZfsMagic,         kBcachefsMagic,    NILFS_SUPER_MAGIC, REISERFS_SUPER_MAGIC,
    MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC, kNtfsMagic,        kHfsPlusMagic,
    ISOFS_SUPER_MAGIC, kUdfMagic,         SQUASHFS_MAGIC,    EROFS_SUPER_MAGIC_V1,
    NFS_SUPER_MAGIC,   SMB2_SUPER_MAGIC,  CIFS_SUPER_MAGIC,  CEPH_SUPER_MAGIC,
    V9FS_MAGIC,        OCFS2_SUPER_MAGIC,
};

// Thousands of mounts take a few hundred kilobytes.
constexpr size_t kLargestMountTable = size_t{64} << 20;

std::optional<unsigned long> file_system_of(const std::string& system_path) {
  struct statfs info;
  if (::statfs(system_path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<unsigned long>(info.f_type);
}

// A mount point as the mount table writes it, its space, tab, line break and backslash escaped
// in octal.
std::string unescaped(std::string_view field) {
  std::string text;
  for (size_t at = 0; at < field.size(); ++at) {
    if (field[at] == '\\' && field.size() - at > 3) {
      text += static_cast<char>((field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 +
                                (field[at + 3] - '0'));
      at += 3;
    } else {
      text += field[at];
    }
  }
  return text;
}

// The fifth field of a line of /proc/self/mountinfo: where the mount lies.
std::string_view mount_point(std::string_view line) {
  for (int field = 0; field < 4; ++field) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return {};
    line.remove_prefix(space + 1);
  }
  return line.substr(0, line.find(' '));
}

// Where every mount lies that this process sees, sorted; none when /proc cannot list them.
std::optional<std::vector<std::string>> mount_points() {
  std::vector<std::string> points;
  std::string line;
  try {
    lang::read_regular_file_in_pieces(
        "/proc/self/mountinfo", kLargestMountTable, [&](std::string_view piece) {
          for (size_t end; (end = piece.find('\n')) != std::string_view::npos;) {
            line.append(piece.substr(0, end));
            points.push_back(unescaped(mount_point(line)));
            line.clear();
            piece.remove_prefix(end + 1);
          }
          line.append(piece);
        });
  } catch (const lang::OsError&) {
    return std::nullopt;
  }
  std::ranges::sort(points);
  return points;
}

// Whether `is_kind` holds for the file system of one of `folders` or of a mount below one;
// `unknown` when the mounts below cannot be told. The mount table is read once, however many
// submodules a status enters.
bool any_file_system(const std::vector<Directory>& folders,
                     bool (*is_kind)(std::optional<unsigned long>), bool unknown) {
  std::vector<std::string> prefixes;
  for (const Directory& folder : folders) {
    const std::string system_path = lang::path::os_path(folder.value_or("."));
    const std::optional<unsigned long> type = file_system_of(system_path);
    if (!type) continue;
    if (is_kind(type)) return true;
    char resolved[PATH_MAX];
    if (::realpath(system_path.c_str(), resolved) == nullptr) {
      if (unknown) return true;
      continue;
    }
    const std::string_view top(resolved);
    prefixes.push_back(top == "/" ? std::string(top) : std::string(top) + "/");
  }
  if (prefixes.empty()) return false;
  const std::optional<std::vector<std::string>> points = mount_points();
  if (!points) return unknown;
  return std::ranges::any_of(prefixes, [&](const std::string& prefix) {
    for (auto point = std::ranges::lower_bound(*points, prefix);
         point != points->end() && point->starts_with(prefix); ++point) {
      if (point->size() > prefix.size() && is_kind(file_system_of(*point))) return true;
    }
    return false;
  });
}

bool not_disk_backed(std::optional<unsigned long> type) {
  return type && std::ranges::count(kDiskBacked, *type) == 0;
}

bool memory_itself(std::optional<unsigned long> type) {
  return type == TMPFS_MAGIC || type == RAMFS_MAGIC;
}

}  // namespace

bool may_be_memory_backed(const std::vector<Directory>& folders) {
  return any_file_system(folders, not_disk_backed, true);
}

bool holds_files_in_memory(const std::vector<Directory>& folders) {
  return any_file_system(folders, memory_itself, false);
}

}  // namespace kestrun::common::project_context
