// The configuration file `.kestrunrc` (found from a directory upwards, read, written), the
// output directories a configuration map names, the upload switch and the key hint.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lang/value.h"

namespace kestrun::common::config {

// Whether a configuration file that cannot be read or parsed is reported with a warning line.
// A caller that reads the file again after the one read that reports it stays silent.
enum class ConfigWarnings { Print, Silent };

// ".kestrunrc" in the working directory, absolute.
std::string config_path();
// The nearest ".kestrunrc" (any kind of entry) at or above the start directory: `start_path`
// made absolute and resolved, else the working directory.
std::optional<std::string> find_config_file(const std::optional<std::string>& start_path);
// The file's JSON value unchanged (a dict for a well-formed file); a new empty dict when there
// is no file, and after a warning line when it cannot be read or parsed. Bytes that are not
// UTF-8 raise UnicodeDecodeError.
lang::Value load_config_file(const std::optional<std::string>& config_path,
                             ConfigWarnings warnings = ConfigWarnings::Print);
// Creates `trace_dir`, then `scan_dir` (defaults when missing), with their parents, each as
// make_output_dir does.
void ensure_output_dirs(const lang::Value& config);
// Creates an output directory with its parents. The default directories are named by kestrun
// below the working directory, which may lie inside a scanned repository: one whose folders
// are taken by a link or by anything else but a folder (occupied_own_folder) was planted there
// or is the user's, and nothing is created through it or in its place; a scan that writes into
// it refuses it. A directory the user named is taken as it is, links and all.
void make_output_dir(std::string_view directory);
// The first folder kestrun names itself on the way to a default output directory
// ("kestrun_output", then "traces" or "scans") that is a link, wherever it leads, or another
// entry that is no folder (a file, a FIFO); nullopt for a directory the user named.
std::optional<std::string> occupied_own_folder(std::string_view directory);
// `kestrun_intelligence` as stored, true when absent.
lang::Value should_upload(const lang::Value& config);
std::string intelligence_message();
// Writes the map as indented ASCII JSON, replacing the file whole (a new file readable by its
// owner only); an OS error prints the error line and gives false.
bool save_config(const lang::Value& config, std::string_view path);

}  // namespace kestrun::common::config
