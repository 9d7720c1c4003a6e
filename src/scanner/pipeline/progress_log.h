// The pipeline's console lines: each led by the time of day, most of them only when verbose.
#pragma once

#include <string_view>

namespace kestrun::scanner::pipeline {

// "[HH:MM:SS] message"; a line marked required_verbose is printed only when verbose.
void log(std::string_view message, bool verbose = false, bool required_verbose = false);

// A progress line: verbose mode only.
inline void progress(std::string_view message, bool verbose) { log(message, verbose, true); }

}  // namespace kestrun::scanner::pipeline
