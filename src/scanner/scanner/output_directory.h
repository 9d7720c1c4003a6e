// The scan's output directory "latest" in the scan directory. It holds the last scan only and
// is cleared before each: the one place where a scan deletes, so it deletes only what a scan
// writes there.
#pragma once

#include <string>
#include <string_view>

namespace kestrun::scanner::scanner {

// The service's own file beside the pipeline's.
inline constexpr std::string_view kScanContextFile = "scan_context.json";

// The scan directory joined with "latest".
std::string output_directory(std::string_view scan_dir);

// Creates the scan directory and an empty output directory in it and returns the latter's path.
// ScanError refuses before anything is deleted: a link or anything else but a folder at a folder
// kestrun names itself, an output directory that is or holds the repository or the working
// directory, one that is no folder, and one that holds anything but the files a scan writes
// there.
std::string fresh_output_directory(std::string_view scan_dir, const std::string& repository);

}  // namespace kestrun::scanner::scanner
