// What the digest library is to leave out of a repository, found by one walk of it before the
// library runs. The library alone fails the whole digest on one entry it cannot read, applies
// ignore lines in no fixed order (a set) and would let an ignore line bring kestrun's own files
// back; so the walk reads the ignore files itself, decides each entry with the lines in a fixed
// order (a folder's files before its subfolders', each file in line order, .gitignore before
// .gitingestignore; the last line that matches decides), and hands the library the paths of
// the entries it left out, which the library leaves out by exact path. The library's own
// default patterns always leave out what they match.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scanner/pipeline/digest_library.h"

namespace kestrun::scanner::pipeline {

struct DigestPlan {
  // The entries the library is to leave out besides what its defaults match, by their paths
  // relative to the repository as the library names them (a byte that is not UTF-8 as a lone
  // surrogate), each with all it holds.
  std::vector<std::string> left_out;
  // What is left out that the repository did not ask to leave out, each with its reason, as
  // printable text for the warnings.
  std::vector<std::string> undecodable_names;
  std::vector<std::string> unreadable_folders;
  std::vector<std::string> unreadable_files;
  std::vector<std::string> files_with_holes;
  std::vector<std::string> too_long_paths;
  std::vector<std::string> unreadable_ignore_files;
  std::vector<std::string> skipped_ignore_lines;
};

// `repository` is resolved; `left_out` holds paths relative to it (kestrun's own files and
// entries that changed during an earlier try), each left out whole whatever the ignore lines
// say, as is every folder of kestrun's own name at any depth.
DigestPlan plan_digest(std::string_view repository, const std::vector<std::string>& left_out,
                       DigestLibrary& library);

}  // namespace kestrun::scanner::pipeline
