// A submodule's repository read from its files, without starting git, where it is laid out the
// way git itself lays out the submodules it clones: a ".git" that names the git folder, a
// configuration of plain sections and keys, an index of files. A status over many submodules
// would otherwise start several git runs for each before its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrun::common::project_context {

// What git's status run inside a submodule takes for its repository.
struct PlainSubmodule {
  std::string git_dir;                       // resolved
  std::string top;                           // the top of its work tree, resolved
  std::optional<std::string> excludes_file;  // core.excludesFile as written; none when unset
};

// The repository that a status run in `folder` (with GIT_DIR=.git, as git starts them) finds,
// when its configuration defines no filter driver and includes no other file; none when
// anything differs from that layout, which git then has to tell. Each file is read only where
// git's run there finds the same one (no link that /proc gives each process its own way, no
// file of /proc), and the files take at most `bytes_left` bytes, which shrinks by what they
// took.
std::optional<PlainSubmodule> read_plain_submodule(const std::string& folder, size_t& bytes_left);

// True when the index of `git_dir` records files and symbolic links alone, or there is none:
// a status run there enters no further submodule. False when it may record gitlinks, which git
// then has to list. The index takes at most `bytes_left` bytes, which shrinks as above.
bool plain_index_records_files_alone(const std::string& git_dir, size_t& bytes_left);

// The index of `git_dir` as the test above reads it: empty when there is none yet (nothing is
// tracked), none when it cannot be read that way. Takes from `bytes_left` as above.
std::optional<std::string> plain_index(const std::string& git_dir, size_t& bytes_left);

// What read_plain_submodule takes from a configuration file's text.
struct PlainConfig {
  std::string worktree;                      // core.worktree; empty when unset
  std::optional<std::string> excludes_file;  // core.excludesFile as written; none when unset
};

// The settings above, or none when the text is not made of plain lines alone (sections without
// escapes, keys with a value that needs no unquoting), sets core.bare to anything but false,
// core.worktree to no path or core.excludesFile to no value (which stops git), or holds a section
// that could define a filter driver or bring in more settings (filter, include, includeIf,
// extensions).
std::optional<PlainConfig> plain_config(std::string_view config);

// True when an index file's content records files and symbolic links alone, with every entry
// in this file (no split or sparse index), read where git and any other reader read it alike:
// each name as long as git takes it and ended by a NUL there, each kind by its type bits;
// false for a gitlink or anything else.
bool index_records_files_alone(std::string_view index);

}  // namespace kestrun::common::project_context
