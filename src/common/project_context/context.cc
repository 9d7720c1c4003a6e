/*
 * Gathers a project's identity from injected sources and reshapes it for output. capture_context
 * resolves the directory and asks git for facts. It takes the git root, or else the directory, as
 * project root, fingerprints that root, and settles the project id: override first, then
 * configuration, then environment, then a generated id. context_to_dict and
 * context_to_trace_metadata reshape the captured dict, and direct_context_sources binds each
 * source to this module's own functions.
 */
#include "common/project_context/context.h"

#include <cstdlib>

#include "common/config/config_map.h"
#include "common/project_context/fingerprint.h"
#include "common/project_context/git_facts.h"
#include "common/project_context/project_id.h"
#include "common/project_context/scan_state.h"
#include "common/secrets/url_credentials.h"
#include "lang/path.h"

namespace kestrun::common::project_context {

namespace {

// A non-string, such as None, becomes nullopt, so the generator sees that piece as missing.
std::optional<std::string> optional_text(const lang::Value& value) {
  if (!value.is_str()) return std::nullopt;
  return value.as_str();
}

// An unset variable gives None, so the generated id takes over.
lang::Value from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? lang::Value(value) : lang::Value();
}

// The address without what may carry a secret: user information, query and fragment.
lang::Value secret_free(const lang::Value& remote_url) {
  // A None remote passes through unchanged.
  return remote_url.is_str() ? lang::Value(secrets::address_without_secrets(remote_url.as_str()))
                             : remote_url;
}

}  // namespace

ContextSources direct_context_sources() {
  ContextSources sources;
  sources.git_context = [](const std::string& directory) { return git_context(directory); };
  sources.fingerprint = [](const std::string& root) { return lang::Value(repo_fingerprint(root)); };
  // A missing key yields a None value, which capture_context's truthiness check skips.
  sources.configured_project_id = []() -> std::optional<lang::Value> {
    return config::get_config().get_or("customer_project_id", nullptr);
  };
  sources.generate_project_id = [](const lang::Value& remote_url, const lang::Value& fingerprint,
                                   const lang::Value& project_root) {
    return lang::Value(generate_customer_project_id(
        optional_text(remote_url), optional_text(fingerprint), optional_text(project_root)));
  };
  sources.latest_scan_id = [](const std::string& root) { return latest_scan_id(root); };
  return sources;
}

lang::Value capture_context(const std::optional<std::string>& path,
                            const lang::Value& project_id_override, const ContextSources& sources) {
  // An absent or empty path means the current directory, made absolute.
  const std::string directory =
      path && !path->empty() ? lang::path::resolve(*path) : lang::path::absolute(".");
  const lang::Value git = sources.git_context(directory);
  const lang::Value git_root = git.get_or("git_root", nullptr);
  // The git root is used only when it is a truthy string.
  const std::string project_root =
      static_cast<bool>(git_root) && git_root.is_str() ? git_root.as_str() : directory;
  const lang::Value fingerprint = sources.fingerprint(project_root);
  const bool is_git_repo = static_cast<bool>(git.get_or("is_git_repo", false));
  // Inside a git repository the fingerprint is computed but neither feeds the id nor is stored.
  const lang::Value id_fingerprint = is_git_repo ? lang::Value() : fingerprint;

  lang::Value project_id = project_id_override;
  // Each source is tried only while the id is still falsy, so a None override falls through.
  if (!static_cast<bool>(project_id)) {
    if (std::optional<lang::Value> configured = sources.configured_project_id()) {
      project_id = *configured;
    }
  }
  if (!static_cast<bool>(project_id)) project_id = from_environment("KESTRUN_CUSTOMER_PROJECT_ID");
  if (!static_cast<bool>(project_id)) {
    // The id reads the remote as git gave it, credentials included, so ids stay stable.
    project_id = sources.generate_project_id(git.get_or("remote_url", nullptr), id_fingerprint,
                                             lang::Value(project_root));
  }

  // Keys are inserted in kContextFields order.
  lang::Value fields = lang::Value::dict();
  fields["customer_project_id"] = project_id;
  fields["project_root"] = project_root;
  fields["commit_sha"] = git.get_or("commit_sha", nullptr);
  fields["branch"] = git.get_or("branch", nullptr);
  // Unlike the id's input, the stored remote has its user information, query and fragment removed.
  fields["remote_url"] = secret_free(git.get_or("remote_url", nullptr));
  fields["is_dirty"] = git.get_or("is_dirty", false);
  fields["is_git_repo"] = git.get_or("is_git_repo", false);
  fields["scan_version_id"] = sources.latest_scan_id(project_root);
  fields["fingerprint"] = id_fingerprint;
  return fields;
}

// Only None entries are dropped, so is_dirty false is kept. remote_url is stripped again in case
// the dict came from somewhere other than capture_context.
lang::Value context_to_dict(const lang::Value& fields) {
  lang::Value out = lang::Value::dict();
  for (const auto& entry : fields.as_dict()) {
    if (entry.value.is_none()) continue;
    out[entry.key] = entry.key == "remote_url" ? secret_free(entry.value) : entry.value;
  }
  return out;
}

// The result always has these five keys; any missing key appears as None.
lang::Value context_to_trace_metadata(const lang::Value& fields) {
  lang::Value out = lang::Value::dict();
  for (const char* key :
       {"customer_project_id", "commit_sha", "branch", "is_dirty", "scan_version_id"}) {
    out[key] = fields.get_or(key, nullptr);
  }
  return out;
}

std::string dirty_state_warning(std::string_view context) {
  return "[WARN] Kestrun: Working directory has uncommitted changes - " + std::string(context) +
         " may not match scan accurately";
}

std::string no_scan_warning() {
  return "[INFO] Kestrun: No scan found for this project. Run 'kestrun scan' to enable AI-driven "
         "insights from Kestrun Intelligence";
}

}  // namespace kestrun::common::project_context
