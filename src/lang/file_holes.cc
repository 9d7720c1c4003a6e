#include "lang/file_holes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace kestrun::lang {

uint64_t holes_up_to(int fd, uint64_t most) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return 0;
  const off_t size = info.st_size;
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  uint64_t holes = 0;
  for (off_t at = 0; at < size && holes <= most;) {
    const off_t hole = ::lseek(fd, at, SEEK_HOLE);
    if (hole < 0 || hole >= size) break;
    off_t data = ::lseek(fd, hole, SEEK_DATA);
    // No data after it (ENXIO) or none the system tells of: a hole to the end.
    if (data < 0 || data > size) data = size;
    // A file system that tells of no data past the hole it named would hold the walk in place.
    if (data <= hole) break;
    holes += static_cast<uint64_t>(data - hole);
    at = data;
  }
  if (position >= 0) ::lseek(fd, position, SEEK_SET);
  return holes;
}

std::optional<uint64_t> HoleBudget::take(int fd, uint64_t most) {
  const uint64_t room = std::min(left_, most);
  const uint64_t holes = holes_up_to(fd, room);
  if (holes > room) return std::nullopt;
  left_ -= holes;
  return holes;
}

}  // namespace kestrun::lang
