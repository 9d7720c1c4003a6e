// The customer project context: the identity of the analysed project at one capture (id,
// root, git facts, latest recorded scan, and the fingerprint outside git).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lang/value.h"

namespace kestrun::common::project_context {

// The context's fields in declaration order.
inline constexpr const char* kContextFields[] = {
    "customer_project_id", "project_root",    "commit_sha",  "branch", "remote_url", "is_dirty",
    "is_git_repo",         "scan_version_id", "fingerprint",
};

// Where a capture takes its facts. The binding looks each one up in the modules at call time,
// so a caller that replaces one of those functions changes the capture.
struct ContextSources {
  std::function<lang::Value(const std::string& directory)> git_context;
  std::function<lang::Value(const std::string& project_root)> fingerprint;
  // The configuration's "customer_project_id"; none when the configuration is not available.
  std::function<std::optional<lang::Value>()> configured_project_id;
  std::function<lang::Value(const lang::Value& remote_url, const lang::Value& fingerprint,
                            const lang::Value& project_root)>
      generate_project_id;
  std::function<lang::Value(const std::string& project_root)> latest_scan_id;
};

// The core's own functions behind every source.
ContextSources direct_context_sources();

// The fields of a captured context, as a dict in field order. An empty `path` means the
// working directory; the remote address is kept without its credentials, query and fragment.
lang::Value capture_context(const std::optional<std::string>& path,
                            const lang::Value& project_id_override, const ContextSources& sources);

// to_dict(): the fields without those that hold no value, secrets left out of the remote.
lang::Value context_to_dict(const lang::Value& fields);
// to_trace_metadata(): five fields, no value included.
lang::Value context_to_trace_metadata(const lang::Value& fields);

std::string dirty_state_warning(std::string_view context);
std::string no_scan_warning();

}  // namespace kestrun::common::project_context
