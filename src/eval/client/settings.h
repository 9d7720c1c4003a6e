// What a new evaluation client works with: its configuration, key, project, service
// address and time-out, with the key checked before anything is sent.
#pragma once

#include <optional>
#include <string_view>

#include "lang/value.h"

namespace kestrun::eval::client {

// The service issues every API key with this prefix.
inline constexpr std::string_view kApiKeyPrefix = "ks_";
inline constexpr std::string_view kUserAgent = "kestrun-sdk/1.0.0 (eval)";

struct ClientArguments {
  lang::Value api_key;
  lang::Value project_name;
  lang::Value base_url;
  lang::Value timeout;
  lang::Value openai_api_key;
};

// get_config's keyword overrides (the non-empty arguments), or nullopt when the caller's
// non-empty configuration map is used as it is.
std::optional<lang::Value> config_overrides(const ClientArguments& arguments,
                                            const lang::Value& given_config);

struct ClientSettings {
  lang::Value api_key;
  lang::Value project_name;
  lang::Value base_url;
  lang::Value timeout;
  lang::Value openai_api_key;
  lang::Value http_keywords;  // HTTPClient's constructor keywords
};

// Hidden from the log from now on (common/secrets/redaction.h), as soon as the client holds it
// or a call is given it, whether or not a request sends it. None and empty keys are no keys.
void remember_key(const lang::Value& key);

// The arguments first, then the configuration, the keys remembered; raises AuthenticationError for
// a missing key or one without the service's prefix.
ClientSettings resolve_settings(const ClientArguments& arguments, const lang::Value& config,
                                const lang::Value& default_backend_url);

}  // namespace kestrun::eval::client
