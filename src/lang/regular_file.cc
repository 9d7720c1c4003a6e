#include "lang/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "host/interrupt.h"
#include "lang/errors.h"
#include "lang/path.h"

namespace kestrun::lang {

namespace {

int refusal_of(mode_t mode) { return S_ISDIR(mode) ? EISDIR : ENXIO; }

// open_regular_file that also hands back the descriptor's status.
FileDescriptor open_regular(std::string_view p, struct stat& st) {
  const std::string text(p);
  const std::string system_path = path::os_path(text);
  // Tested before the open, which a device could act on; the descriptor is tested again, since
  // the entry may have been swapped in between, and O_NONBLOCK keeps a swapped-in FIFO's open
  // from waiting for a writer.
  if (::stat(system_path.c_str(), &st) != 0) throw OsError(errno, text);
  if (!S_ISREG(st.st_mode)) throw OsError(refusal_of(st.st_mode), text);
  FileDescriptor fd(::open(system_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) throw OsError(errno, text);
  if (::fstat(fd.get(), &st) != 0) throw OsError(errno, text);
  if (!S_ISREG(st.st_mode)) throw OsError(refusal_of(st.st_mode), text);
  return fd;
}

OsError too_large(std::string_view p) { return OsError(EFBIG, std::string(p)); }

// `consume`, refusing what would take the pieces past `max_size` bytes in all.
std::function<void(std::string_view)> bounded(
    std::string_view p, size_t max_size,
    const std::function<void(std::string_view piece)>& consume) {
  return [p, max_size, &consume, read = size_t{0}](std::string_view piece) mutable {
    if (piece.size() > max_size - read) throw too_large(p);
    read += piece.size();
    consume(piece);
  };
}

}  // namespace

FileDescriptor open_regular_file(std::string_view p) {
  struct stat st;
  return open_regular(p, st);
}

void read_in_pieces(FileDescriptor fd, std::string_view p,
                    const std::function<void(std::string_view piece)>& consume) {
  char buffer[65536];
  while (true) {
    host::poll_interrupt();
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw OsError(errno, std::string(p));
    if (count == 0) break;
    consume(std::string_view(buffer, static_cast<size_t>(count)));
  }
  if (!fd.close_checked()) throw OsError(errno, std::string(p));
}

std::string read_to_end(FileDescriptor fd, std::string_view p, size_t expected_size) {
  std::string content;
  content.reserve(expected_size);
  read_in_pieces(std::move(fd), p, [&content](std::string_view piece) { content += piece; });
  return content;
}

std::string read_to_end(FileDescriptor fd, std::string_view p, size_t expected_size,
                        size_t max_size) {
  std::string content;
  content.reserve(std::min(expected_size, max_size));
  read_in_pieces(std::move(fd), p,
                 bounded(p, max_size, [&content](std::string_view piece) { content += piece; }));
  return content;
}

std::string read_regular_file(std::string_view p) {
  struct stat st;
  FileDescriptor fd = open_regular(p, st);
  return read_to_end(std::move(fd), p, static_cast<size_t>(st.st_size));
}

void read_regular_file_in_pieces(std::string_view p, size_t max_size,
                                 const std::function<void(std::string_view piece)>& consume) {
  struct stat st;
  FileDescriptor fd = open_regular(p, st);
  if (static_cast<uintmax_t>(st.st_size) > max_size) throw too_large(p);
  read_in_pieces(std::move(fd), p, bounded(p, max_size, consume));
}

std::string read_regular_file(std::string_view p, size_t max_size) {
  std::string content;
  read_regular_file_in_pieces(p, max_size,
                              [&content](std::string_view piece) { content += piece; });
  return content;
}

void write_regular_file(std::string_view p, std::string_view content, unsigned new_file_mode) {
  write_regular_file(
      p, [content](const path::ContentWriter& write) { write(content); }, new_file_mode);
}

void write_regular_file(std::string_view p, const path::ContentProducer& produce,
                        unsigned new_file_mode) {
  struct stat st;
  if (::stat(path::os_path(p).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    throw OsError(refusal_of(st.st_mode), std::string(p));
  }
  path::replace_file(p, produce, new_file_mode);
}

}  // namespace kestrun::lang
