// pathlib / os.path text rules (POSIX), and file access with the interpreter's errors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrun::lang::path {

// str(PurePosixPath(p)): collapses "//" and "/./", drops a trailing "/"; "" becomes ".".
std::string normalize(std::string_view p);
std::string name(std::string_view p);
std::string stem(std::string_view p);
std::string suffix(std::string_view p);
std::string parent(std::string_view p);
std::vector<std::string> parts(std::string_view p);
// os.path.join and PurePath's "/" (an absolute right side replaces the left).
std::string join(std::string_view left, std::string_view right);
// PurePath.relative_to; throws PyError(ValueError) with Python's text when not below.
std::string relative_to(std::string_view p, std::string_view base);
bool is_absolute(std::string_view p);
// os.path.abspath / Path.resolve (symlinks followed, missing parts kept).
std::string absolute(std::string_view p);
std::string resolve(std::string_view p);

bool exists(std::string_view p);
bool is_file(std::string_view p);
bool is_dir(std::string_view p);

// Whole-file reads and writes; failures raise OsError with the interpreter's text.
std::string read_file(std::string_view p);
// Written completely or not at all (temporary file, checked flush and close, rename).
void write_file(std::string_view p, std::string_view content);
void make_dirs(std::string_view p);  // os.makedirs(p, exist_ok=True)

// Path(root).rglob("*") files in the order Python 3.13 yields them.
std::vector<std::string> rglob_files(std::string_view root);

}  // namespace kestrun::lang::path
