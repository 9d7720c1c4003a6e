// What a new evaluation client works with: its configuration, key, project, service
// address and time-out, with the key checked before anything is sent.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "common/secrets/remembered_secrets.h"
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
  lang::Value http_keywords;          // HTTPClient's constructor keywords
  common::secrets::HeldSecrets keys;  // api_key and openai_api_key, for the client to hold
};

// Hidden from the log (common/secrets/remembered_secrets.h) from now on, as long as the client or
// the call given them holds the result, whether or not a request sends them. None and empty
// keys are no keys.
common::secrets::HeldSecrets hold_keys(const std::vector<lang::Value>& keys);

// The arguments first, then the configuration, the keys remembered; raises AuthenticationError for
// a missing key or one without the service's prefix.
ClientSettings resolve_settings(const ClientArguments& arguments, const lang::Value& config,
                                const lang::Value& default_backend_url);

}  // namespace kestrun::eval::client
