// The patterns the digest step hands the digest library as its exclusion argument. The library
// splits that argument at commas and white space and matches each part the way a .gitignore
// line matches, at any depth; a backslash becomes "/" before matching.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrun::scanner::pipeline {

// A pattern that matches the entry at `relative_path` below the repository root (and what lies
// inside it): anchored at the root, wildcard characters taken literally. A character that no
// pattern can spell (white space, ",", a backslash, "[") becomes the narrowest range around it
// (a space matches the controls 0x1B-0x1F, "!" and '"' too), so only a sibling that differs
// from the entry there by one of those is left out with it.
std::string anchored_pattern(std::string_view relative_path);

// Every entry whose name holds a byte that is not UTF-8 (a lone surrogate of the decoded name),
// at any depth, in one pattern: the library matches every pattern against each entry it
// visits, so a pattern per such entry would cost their product.
inline constexpr std::string_view kUndecodableNamePattern = "*[\xED\xB2\x80-\xED\xB3\xBF]*";

// kestrun's own files in `repository` (a resolved path), relative to it: the root's ".kestrun"
// and ".kestrunrc", and each of `paths` (relative to the working directory) that lies inside
// the repository without being the repository itself. An empty setting names the working
// directory, which holds the user's files, and is passed over.
std::vector<std::string> own_entries(std::string_view repository,
                                     const std::vector<std::string>& paths);

// The path with each byte that is not UTF-8 shown as \xNN, so that it can be logged.
std::string printable_path(std::string_view path);

}  // namespace kestrun::scanner::pipeline
