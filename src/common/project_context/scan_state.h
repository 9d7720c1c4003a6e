// The local scan state file `.kestrun/state.json` of a project directory: the last recorded
// scan. Reading never fails; writing merges into what the file holds and replaces it whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lang/value.h"

namespace kestrun::common::project_context {

inline constexpr std::string_view kStateDir = ".kestrun";
inline constexpr std::string_view kStateFile = "state.json";

// `project_root` is used as given: neither made absolute nor resolved.
std::string state_dir(std::string_view project_root);
std::string state_file_path(std::string_view project_root);

// The file's JSON value; an empty dict when it is missing, unreadable, not JSON, or when the
// state folder or file is a link.
lang::Value read_state(std::string_view project_root);
// Sets the keys of `state` (a dict) in the current state, then "last_updated", and writes the
// file through a temporary file renamed over it. Failures raise OSError naming a path of the
// state folder or file; a link at either is refused, wherever it leads.
void write_state(std::string_view project_root, const lang::Value& state);

struct ScanRecord {
  lang::Value scan_version_id;
  lang::Value commit_sha;
  std::optional<std::string> repo_path;
  std::optional<std::string> git_root;
};
void update_scan_state(std::string_view project_root, const ScanRecord& scan);

// "last_scan_version_id" when set and not empty, else "last_scan_id" (none when absent).
lang::Value latest_scan_id(std::string_view project_root);

}  // namespace kestrun::common::project_context
