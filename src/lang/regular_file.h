// Reading a file that an untrusted tree names: only a regular file is ever opened, so a FIFO
// cannot block the read and a device never sees an open.
#pragma once

#include <string>
#include <string_view>

#include "lang/file_descriptor.h"

namespace kestrun::lang {

// Opens `p` for reading, links followed, when it names a regular file. Failures raise OsError
// naming `p` as passed: the system's error, EISDIR for a directory (what reading one gives)
// and ENXIO for anything else that is not a regular file (what opening a socket gives).
FileDescriptor open_regular_file(std::string_view p);

// Everything `fd` holds from its position on; the descriptor is closed, a failed close
// included in the errors, which raise OsError naming `p`.
std::string read_to_end(FileDescriptor fd, std::string_view p);

// open_regular_file and read_to_end in one.
std::string read_regular_file(std::string_view p);

}  // namespace kestrun::lang
