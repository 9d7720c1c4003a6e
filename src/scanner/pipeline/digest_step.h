// Stage 3 of the local pipeline: the digest library writes gitingest_output.txt.
#pragma once

#include <string>
#include <string_view>

#include "scanner/pipeline/digest_library.h"

namespace kestrun::scanner::pipeline {

inline constexpr std::string_view kDigestFile = "gitingest_output.txt";

// Returns the digest path. Without verbose the library's loggers are quieted (the standard
// ones for good, loguru's for the call only); errors of the library pass on.
std::string run_gitingest(DigestLibrary& library, std::string_view repo_path,
                          std::string_view output_dir, bool verbose = false);

}  // namespace kestrun::scanner::pipeline
