// The entries of a repository whose names the digest library cannot write: it writes file
// paths, and each link's target name, as strict UTF-8, and one name that is not fails the
// whole digest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrun::scanner::pipeline {

// Paths relative to `root`, as the interpreter's os module decodes them, of the entries whose
// names are not UTF-8 and of the links whose target's last component is not. A directory so
// named is listed, not entered; links are never followed, so the walk stays inside the tree
// and visits each entry once. Directories that cannot be listed are passed over.
std::vector<std::string> unwritable_entries(std::string_view root);

}  // namespace kestrun::scanner::pipeline
