#include "lang/file_holes.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kestrun::lang {

namespace {

// The holes of a file of `size` bytes, counted until they pass `most`; each step passes one
// range of data, so the count costs what the file holds, not what it claims.
uint64_t holes_up_to(int fd, off_t size, uint64_t most) {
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
  return holes;
}

}  // namespace

Holes holes_of(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return Holes::kNone;
  const uint64_t most = static_cast<uint64_t>(info.st_blocks) * 512 * kMostHolesPerByteHeld;
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  const uint64_t holes = holes_up_to(fd, info.st_size, most);
  if (position >= 0) ::lseek(fd, position, SEEK_SET);
  if (holes == 0) return Holes::kNone;
  return holes > most ? Holes::kPastBound : Holes::kWithinBound;
}

}  // namespace kestrun::lang
