// The disk space a repository's git folder occupies, which bounds what git maps of it (its
// packs, their indexes, the index of the work tree) when nothing there is sparse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrun::common::project_context {

// Every file and folder below `git_dir` by its space on disk, reached through no link (nor
// alternates, nor a common folder another file names): a sparse file claims only what it holds,
// and a file with several names there is counted once. At most `entries_left` entries are looked
// at, which shrinks by those looked at, and none deeper than a git folder's refs go in practice;
// past either, what was found is the answer. 0 when the folder cannot be opened.
uint64_t git_folder_space(const std::string& git_dir, size_t& entries_left);

}  // namespace kestrun::common::project_context
