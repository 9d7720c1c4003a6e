// pathlib / os.path text rules (POSIX), and file access with the interpreter's errors.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::lang::path {

// The bytes the system gets for a path text, as os.fsencode makes them (a lone surrogate
// U+DC80..U+DCFF is the byte it escapes); the interpreter refuses an embedded NUL.
std::string os_path(std::string_view p);

// str(PurePosixPath(p)): collapses "//" and "/./", drops a trailing "/"; "" becomes ".".
std::string normalize(std::string_view p);
std::string name(std::string_view p);
std::string stem(std::string_view p);
std::string suffix(std::string_view p);
std::string parent(std::string_view p);
std::vector<std::string> parts(std::string_view p);
// os.path.join (an absolute right side replaces the left); normalize() of it is PurePath's "/".
std::string join(std::string_view left, std::string_view right);
// PurePath.relative_to; throws PyError(ValueError) with Python's text when not below.
std::string relative_to(std::string_view p, std::string_view base);
bool is_absolute(std::string_view p);
// str(Path(p).absolute()): the working directory in front of a relative path, ".." and links
// kept as written.
std::string absolute(std::string_view p);
// str(Path(p).resolve()): links followed, ".." applied, missing parts kept.
std::string resolve(std::string_view p);

// True when `resolved` is `resolved_root` or lies below it, both resolved already: a comparison
// of their text.
bool is_within(std::string_view resolved, std::string_view resolved_root);
// The same told by identity (device and inode) of `folder` and of `resolved` and each folder
// above it: a bind mount gives one folder two names. False when `folder` does not exist.
bool is_within_folder(std::string_view resolved, std::string_view folder);

// Path.exists / is_file / is_dir (links followed; any failure is false).
bool exists(std::string_view p);
bool is_file(std::string_view p);
bool is_dir(std::string_view p);
// Path.is_symlink: the entry itself is a link, whatever it leads to.
bool is_link(std::string_view p);
// The entry itself is a regular file (a link to one is not).
bool is_regular_entry(std::string_view p);
// The name write_file gives its temporary file beside the target, which a write cut short
// leaves behind.
bool is_temporary_name(std::string_view name);
// os.unlink(p): the entry itself goes, a link without what it leads to; failures raise OsError.
void remove_entry(std::string_view p);

// Whole-file reads and writes; failures raise OsError naming `p` as passed, the way open(p)
// does. read_file opens whatever `p` names, as open(p) would; what a scanned tree names is
// read with read_regular_file (lang/regular_file.h).
std::string read_file(std::string_view p);
// A regular file is written completely or not at all (temporary file, checked flush and close,
// rename); one that did not exist gets `new_file_mode` (less the umask), an existing one keeps
// its mode. Anything else (a device, a FIFO, a link to one) is written in place, as open(p, "w").
void write_file(std::string_view p, std::string_view content, unsigned new_file_mode = 0666);
// The same for a document too large to hold twice: `produce` hands its content, chunk by chunk,
// to the writer it is given. When it raises, the error passes on and a regular file is left as
// it was.
using ContentWriter = std::function<void(std::string_view chunk)>;
using ContentProducer = std::function<void(const ContentWriter&)>;
void write_file(std::string_view p, const ContentProducer& produce, unsigned new_file_mode = 0666);
// The regular-file half of write_file: whatever `p` is, a file written whole is renamed over
// it (a directory refuses, as rename does).
void replace_file(std::string_view p, std::string_view content, unsigned new_file_mode = 0666);
void replace_file(std::string_view p, const ContentProducer& produce,
                  unsigned new_file_mode = 0666);
void make_dirs(std::string_view p);  // os.makedirs(p, exist_ok=True)

// os.listdir(p): the entry names in the platform's listing order; failures raise OsError.
std::vector<std::string> list_dir(std::string_view p);

// Path(root).rglob("*"): every entry, directories included, in the order Python 3.13
// yields them (the platform's listing order, not sorted); relative when `root` is.
std::vector<std::string> rglob_entries(std::string_view root);
// The entries of rglob_entries that are regular files (links followed).
std::vector<std::string> rglob_files(std::string_view root);

}  // namespace kestrun::lang::path
