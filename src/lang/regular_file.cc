/*
 * Opens and reads files only once they are known to be regular. Each open first checks the status
 * of the path, then checks the status of the opened descriptor again. ProcessLinks chooses between
 * plain open() and openat2() with RESOLVE_NO_MAGICLINKS, and both the status check and the open
 * resolve the path the same way. Reads go through read_in_pieces in buffers of 64 KiB, optionally
 * wrapped by `bounded` to enforce a size cap. Writes refuse an existing entry of another kind and
 * then hand the content to path::replace_file.
 */
#include "lang/regular_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// The errno a refusal reports is EISDIR for a directory and ENXIO for every other kind that is not
// a regular file, such as a FIFO, socket or device.
int refusal_of(mode_t mode) { return S_ISDIR(mode) ? EISDIR : ENXIO; }

// open(), or openat2() where links of /proc are refused; errno set on failure.
FileDescriptor open_resolved(const std::string& system_path, int flags,
                             ProcessLinks process_links) {
  if (process_links == ProcessLinks::kFollowed) {
    return FileDescriptor(::open(system_path.c_str(), flags));
  }
  // openat2 takes its flags as a 64-bit field beside a resolve mask. RESOLVE_NO_MAGICLINKS makes
  // resolution fail on a /proc link such as /proc/self/cwd, while ordinary symbolic links are
  // still followed.
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_NO_MAGICLINKS;
  return FileDescriptor(
      static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, system_path.c_str(), &how, sizeof how)));
}

// stat() of `system_path`, as open_resolved() resolves it; false with errno set on failure.
bool status_resolved(const std::string& system_path, ProcessLinks process_links, struct stat& st) {
  if (process_links == ProcessLinks::kFollowed) return ::stat(system_path.c_str(), &st) == 0;
  // stat() cannot refuse magic links, so the status comes from an O_PATH descriptor opened under
  // the same resolve rules; O_PATH only locates the entry and sets up no reading.
  const FileDescriptor fd = open_resolved(system_path, O_PATH | O_CLOEXEC, process_links);
  return fd.get() >= 0 && ::fstat(fd.get(), &st) == 0;
}

// open_regular_file that also hands back the descriptor's status.
FileDescriptor open_regular(std::string_view p, struct stat& st,
                            ProcessLinks process_links = ProcessLinks::kFollowed) {
  const std::string text(p);
  const std::string system_path = path::os_path(text);
  // Tested before the open, which a device could act on; the descriptor is tested again, since
  // the entry may have been swapped in between, and O_NONBLOCK keeps a swapped-in FIFO's open
  // from waiting for a writer.
  if (!status_resolved(system_path, process_links, st)) throw OsError(errno, text);
  if (!S_ISREG(st.st_mode)) throw OsError(refusal_of(st.st_mode), text);
  FileDescriptor fd =
      open_resolved(system_path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, process_links);
  if (fd.get() < 0) throw OsError(errno, text);
  if (::fstat(fd.get(), &st) != 0) throw OsError(errno, text);
  // This repeats the same test on the opened descriptor. `st` now holds the opened file's status,
  // and callers use its size.
  if (!S_ISREG(st.st_mode)) throw OsError(refusal_of(st.st_mode), text);
  return fd;
}

OsError too_large(std::string_view p) { return OsError(EFBIG, std::string(p)); }

// `consume`, refusing what would take the pieces past `max_size` bytes in all.
std::function<void(std::string_view)> bounded(
    std::string_view p, size_t max_size,
    const std::function<void(std::string_view piece)>& consume) {
  // `read` counts the bytes passed so far and never exceeds `max_size`, so `max_size - read`
  // cannot wrap. With max_size 10 and 8 bytes read, a 3-byte piece exceeds the remaining 2 and
  // throws before `consume` sees it. `consume` is held by reference, so it must outlive the
  // returned function.
  return [p, max_size, &consume, read = size_t{0}](std::string_view piece) mutable {
    if (piece.size() > max_size - read) throw too_large(p);
    read += piece.size();
    consume(piece);
  };
}

}  // namespace

FileDescriptor open_regular_file(std::string_view p, ProcessLinks process_links) {
  struct stat st;
  return open_regular(p, st, process_links);
}

struct stat file_status(std::string_view p, ProcessLinks process_links) {
  const std::string text(p);
  struct stat st;
  if (!status_resolved(path::os_path(text), process_links, st)) throw OsError(errno, text);
  return st;
}

// O_CLOEXEC is added whatever `flags` the caller passes. RESOLVE_BENEATH rejects absolute paths
// and `..` that leave `folder`, and RESOLVE_NO_SYMLINKS rejects any symbolic link along the way.
FileDescriptor open_beneath(int folder, std::string_view p, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const std::string system_path = path::os_path(std::string(p));
  return FileDescriptor(
      static_cast<int>(::syscall(SYS_openat2, folder, system_path.c_str(), &how, sizeof how)));
}

void read_in_pieces(FileDescriptor fd, std::string_view p,
                    const std::function<void(std::string_view piece)>& consume) {
  char buffer[65536];
  while (true) {
    // The interrupt is polled once before every read, that is, once per buffer of up to 64 KiB.
    host::poll_interrupt();
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    // A read cut short by a signal is retried; any other failure raises with the read's errno.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw OsError(errno, std::string(p));
    if (count == 0) break;
    consume(std::string_view(buffer, static_cast<size_t>(count)));
  }
  // The descriptor is closed explicitly with its result checked, so a failed close raises just as
  // a failed read does.
  if (!fd.close_checked()) throw OsError(errno, std::string(p));
}

std::string read_to_end(FileDescriptor fd, std::string_view p, size_t expected_size) {
  std::string content;
  // The stat size is only a hint for the reservation; the loop reads to end of file whatever
  // length it finds.
  content.reserve(expected_size);
  read_in_pieces(std::move(fd), p, [&content](std::string_view piece) { content += piece; });
  return content;
}

std::string read_to_end(FileDescriptor fd, std::string_view p, size_t expected_size,
                        size_t max_size) {
  std::string content;
  // The reservation is capped at `max_size`, since `bounded` refuses anything past it anyway.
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
  // This refuses from the stat size before any read. For example, with max_size 1000 a file
  // reporting 4096 bytes throws EFBIG unread, even if it is sparse. `bounded` still catches growth
  // during the read.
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
  // Only an existing entry of another kind is refused. A failed stat, such as a name that does not
  // exist yet, lets the write go on, and stat follows links, so a link to a regular file passes.
  if (::stat(path::os_path(p).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    throw OsError(refusal_of(st.st_mode), std::string(p));
  }
  path::replace_file(p, produce, new_file_mode);
}

}  // namespace kestrun::lang
