// Reading a file that an untrusted tree names: only a regular file is ever opened, so a FIFO
// cannot block the read and a device never sees an open.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "lang/file_descriptor.h"
#include "lang/path.h"

namespace kestrun::lang {

// Whether a path may pass through a link of /proc that leads each process to its own folder or
// file (its working folder, its root, its open files). A path that a program kestrun starts
// reads as well must lead it where it leads kestrun: there such a link fails with OsError ELOOP.
enum class ProcessLinks { kFollowed, kRefused };

// Opens `p` for reading, links followed, when it names a regular file. Failures raise OsError
// naming `p` as passed: the system's error, EISDIR for a directory (what reading one gives)
// and ENXIO for anything else that is not a regular file (what opening a socket gives).
FileDescriptor open_regular_file(std::string_view p,
                                 ProcessLinks process_links = ProcessLinks::kFollowed);

// The status of what `p` names, without opening it; failures raise OsError naming `p`.
struct stat file_status(std::string_view p, ProcessLinks process_links);

// The relative `p` opened with `flags` below the folder open at `folder`, where it stays inside
// that folder and no link lies on the way, its last entry included (a tracked file behind a
// linked folder is no file of the tree to git, and a link may lead anywhere); invalid otherwise,
// errno set.
FileDescriptor open_beneath(int folder, std::string_view p, int flags);

// Everything `fd` holds from its position on, handed to `consume` a buffer at a time, so that
// however large the file, only a buffer is held; the descriptor is closed, a failed close
// included in the errors, which raise OsError naming `p`.
void read_in_pieces(FileDescriptor fd, std::string_view p,
                    const std::function<void(std::string_view piece)>& consume);

// Everything `fd` holds from its position on, with room made for `expected_size` bytes (the
// size its caller's stat found); closed and failing as read_in_pieces.
std::string read_to_end(FileDescriptor fd, std::string_view p, size_t expected_size);

// read_to_end for a kind of file that is never near `max_size` bytes: one whose reading passes
// it (it grew since its size was looked at) is refused with OsError EFBIG, as unreadable.
std::string read_to_end(FileDescriptor fd, std::string_view p, size_t expected_size,
                        size_t max_size);

// open_regular_file and read_to_end in one.
std::string read_regular_file(std::string_view p);

// open_regular_file and read_in_pieces for a kind of file that is never near `max_size` bytes:
// a larger one is refused before it is read, with OsError EFBIG, as unreadable. Its size says
// what reading it would take, while what it holds on disk may be a few blocks (a sparse file);
// one that grows past `max_size` while it is read is refused as well.
void read_regular_file_in_pieces(std::string_view p, size_t max_size,
                                 const std::function<void(std::string_view piece)>& consume);

// read_regular_file_in_pieces gathered into one text.
std::string read_regular_file(std::string_view p, size_t max_size);

// Writes `p` whole through a renamed temporary file, links followed, unless `p` exists as
// another kind, which raises as read_regular_file does: a FIFO's open would wait for a reader,
// while a rename never waits, whatever the name has become in between.
void write_regular_file(std::string_view p, std::string_view content,
                        unsigned new_file_mode = 0666);
// The same for a document handed over in chunks (path::write_file's producer).
void write_regular_file(std::string_view p, const path::ContentProducer& produce,
                        unsigned new_file_mode = 0666);

}  // namespace kestrun::lang
