/*
 * Resolves a new client's settings: each value from its argument when truthy, else from the
 * configuration map, else a default; then it checks the API key, holds the keys for log hiding and
 * builds the HTTP client's keywords. config_overrides decides which arguments reach get_config
 * when no configuration map was given.
 */
#include "eval/client/settings.h"

#include <string>

#include "lang/errors.h"
#include "lang/repr.h"

namespace kestrun::eval::client {

namespace {

using lang::Value;

Value argument_or(const Value& argument, const Value& config, std::string_view key,
                  Value fallback) {
  // A falsy argument, None or an empty string, defers to the configuration; a configuration that
  // is not a dict yields the fallback.
  if (argument) return argument;
  return config.is_dict() ? config.get_or(key, std::move(fallback)) : fallback;
}

bool has_key_prefix(const Value& key) {
  return key.is_str() && key.as_str().starts_with(kApiKeyPrefix);
}

}  // namespace

std::optional<Value> config_overrides(const ClientArguments& arguments, const Value& given_config) {
  // A truthy given configuration is used as it is, so no overrides are built from the arguments.
  if (given_config) return std::nullopt;
  Value overrides = Value::dict();
  if (arguments.api_key) overrides["api_key"] = arguments.api_key;
  if (arguments.project_name) overrides["project_name"] = arguments.project_name;
  if (arguments.base_url) overrides["backend_url"] = arguments.base_url;
  return overrides;
}

common::secrets::HeldSecrets hold_keys(const std::vector<Value>& keys) {
  std::vector<std::string> secrets;
  for (const Value& key : keys) {
    if (key) secrets.push_back(lang::str(key));
  }
  return common::secrets::HeldSecrets(secrets);
}

ClientSettings resolve_settings(const ClientArguments& arguments, const Value& config,
                                const Value& default_backend_url) {
  ClientSettings settings;
  settings.api_key = argument_or(arguments.api_key, config, "api_key", "");
  settings.project_name = argument_or(arguments.project_name, config, "project_name", "");
  settings.base_url = argument_or(arguments.base_url, config, "backend_url", default_backend_url);
  settings.timeout = arguments.timeout;
  // Read with an empty argument, so only the configuration map can supply it; an empty configured
  // key falls to None below.
  Value configured_openai_key = argument_or(Value(), config, "openai_api_key", Value());
  settings.openai_api_key = arguments.openai_api_key ? arguments.openai_api_key
                            : configured_openai_key  ? configured_openai_key
                                                     : Value();

  // The fallback is an empty string, so a key absent from both the argument and the configuration
  // fails here.
  if (!settings.api_key) {
    throw lang::PackageError("AuthenticationError",
                             "API key required. Pass api_key parameter or set KESTRUN_API_KEY "
                             "env var.");
  }
  if (!has_key_prefix(settings.api_key)) {
    throw lang::PackageError(
        "AuthenticationError",
        "Invalid API key format. Keys should start with '" + std::string(kApiKeyPrefix) + "'");
  }

  // Held only after both checks pass, so a rejected key is never remembered.
  settings.keys = hold_keys({settings.api_key, settings.openai_api_key});

  settings.http_keywords = Value::dict();
  settings.http_keywords["base_url"] = settings.base_url;
  settings.http_keywords["api_key"] = settings.api_key;
  settings.http_keywords["timeout"] = settings.timeout;
  settings.http_keywords["user_agent"] = std::string(kUserAgent);
  return settings;
}

}  // namespace kestrun::eval::client
