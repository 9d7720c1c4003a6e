// The customer project id: a UUID-shaped digest of the git remote, the content fingerprint or
// the project directory's name, the same on every machine; random when none is at hand.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrun::common::project_context {

// One form for the SSH and HTTPS addresses of a repository: "host/team/app", lower-cased.
std::string normalize_remote_url(std::string_view url);

// Empty texts count as absent.
std::string generate_customer_project_id(const std::optional<std::string>& remote_url,
                                         const std::optional<std::string>& fingerprint,
                                         const std::optional<std::string>& project_root);

}  // namespace kestrun::common::project_context
