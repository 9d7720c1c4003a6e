#include "lang/file_holes.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kestrun::lang {

bool has_holes(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
  if (position >= 0) ::lseek(fd, position, SEEK_SET);
  return hole >= 0 && hole < info.st_size;
}

}  // namespace kestrun::lang
