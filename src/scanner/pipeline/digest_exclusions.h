// kestrun's own entries in a repository, which the digest leaves out whatever the ignore lines
// say: a digest that held them would carry an earlier scan's outputs, its state and the key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrun::scanner::pipeline {

// A folder kestrun makes, by its name at any depth: every scan's outputs and state, wherever
// the scan ran from and whichever folder it was given.
bool is_own_folder_name(std::string_view name);

// kestrun's own files in `repository` (a resolved path), relative to it: the root's ".kestrun"
// and ".kestrunrc", and each of `paths` (relative to the working directory) that lies inside
// the repository without being the repository itself. An empty setting names the working
// directory, which holds the user's files, and is passed over.
std::vector<std::string> own_entries(std::string_view repository,
                                     const std::vector<std::string>& paths);

// The path with each byte that is not UTF-8 shown as \xNN, so that it can be logged.
std::string printable_path(std::string_view path);

}  // namespace kestrun::scanner::pipeline
