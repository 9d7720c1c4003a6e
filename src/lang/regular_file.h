// Reading a file that an untrusted tree names: only a regular file is ever opened, so a FIFO
// cannot block the read and a device never sees an open.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lang/file_descriptor.h"

namespace kestrun::lang {

// Opens `p` for reading, links followed, when it names a regular file. Failures raise OsError
// naming `p` as passed: the system's error, EISDIR for a directory (what reading one gives)
// and ENXIO for anything else that is not a regular file (what opening a socket gives).
FileDescriptor open_regular_file(std::string_view p);

// Everything `fd` holds from its position on, with room made for `expected_size` bytes (the
// size its caller's stat found); the descriptor is closed, a failed close included in the
// errors, which raise OsError naming `p`.
std::string read_to_end(FileDescriptor fd, std::string_view p, size_t expected_size);

// open_regular_file and read_to_end in one.
std::string read_regular_file(std::string_view p);

// Writes `p` whole through a renamed temporary file, links followed, unless `p` exists as
// another kind, which raises as read_regular_file does: a FIFO's open would wait for a reader,
// while a rename never waits, whatever the name has become in between.
void write_regular_file(std::string_view p, std::string_view content,
                        unsigned new_file_mode = 0666);

}  // namespace kestrun::lang
