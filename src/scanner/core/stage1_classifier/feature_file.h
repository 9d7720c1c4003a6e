// feature.json: the classifier's stage entry and its command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrun::scanner::stage1_classifier {

// Classifies the merged document at context_path and writes feature.json to output_path
// (never an empty list: a placeholder record stands for "no features"). Raises
// FileNotFoundError "Context file does not exist: ..." when nothing is at context_path; every
// other failure propagates as the interpreter's error.
std::string run_classifier(std::string_view context_path, std::string_view output_path);

// The stage's command line on the process's arguments (argv[0] is the program): writes
// feature.json beside the merged document, confirms on standard error and prints the features
// on standard output. Usage, load and save failures print their line and raise SystemExit(1).
void run_command_line(const std::vector<std::string>& argv);

}  // namespace kestrun::scanner::stage1_classifier
