// The entries of a repository whose names the digest library cannot write: it writes file
// paths, and each link's target name, as strict UTF-8, and one name that is not fails the
// whole digest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrun::scanner::pipeline {

struct UnwritableEntries {
  // Entries whose own names are not UTF-8 (a directory so named is not entered).
  std::vector<std::string> names;
  // Links, named in UTF-8, whose target's last component is not.
  std::vector<std::string> link_targets;
};

// Paths relative to `root`, as the interpreter's os module decodes them. Links are never
// followed, so the walk stays inside the tree and visits each entry once; directories that
// cannot be listed, and ".git" folders, are passed over.
UnwritableEntries unwritable_entries(std::string_view root);

}  // namespace kestrun::scanner::pipeline
