#include "common/config/config_map.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include "common/config/config_constants.h"
#include "common/config/config_file.h"
#include "host/console.h"
#include "lang/repr.h"
#include "lang/text.h"

namespace kestrun::common::config {

namespace {

struct EnvironmentKey {
  std::string_view variable;
  std::string_view key;
};

constexpr std::array<EnvironmentKey, 7> kTextVariables = {{
    {"KESTRUN_PROJECT_NAME", "project_name"},
    {"KESTRUN_API_KEY", "api_key"},
    {"KESTRUN_OPENAI_API_KEY", "openai_api_key"},
    {"KESTRUN_TRACE_DIR", "trace_dir"},
    {"KESTRUN_SCAN_DIR", "scan_dir"},
    {"KESTRUN_BACKEND_URL", "backend_url"},
    {"KESTRUN_ENVIRONMENT", "environment"},
}};

constexpr std::array<EnvironmentKey, 2> kBooleanVariables = {{
    {"KESTRUN_INTELLIGENCE", "kestrun_intelligence"},
    {"KESTRUN_DEBUG", "debug"},
}};

std::string joined(std::string_view base, std::string_view endpoint) {
  return std::string(base) + std::string(endpoint);
}

lang::Value defaults() {
  lang::Value config = lang::Value::dict();
  config["project_name"] = "";
  config["api_key"] = "";
  config["openai_api_key"] = "";
  config["trace_dir"] = kDefaultTraceDir;
  config["scan_dir"] = kDefaultScanDir;
  config["kestrun_intelligence"] = true;
  config["environment"] = "development";
  config["debug"] = false;
  config["customer_project_id"] = "";
  config["backend_url"] = kDefaultBackendUrl;
  config["trace_upload_url"] = joined(kDefaultBackendUrl, kTraceUploadEndpoint);
  config["scan_upload_url"] = joined(kDefaultBackendUrl, kScanUploadEndpoint);
  config["auto_providers"] = lang::Value::list({"openai", "langchain", "anthropic"});
  config["enabled"] = true;
  config["app_version"] = "1.0.0";
  return config;
}

// An unset variable and an empty one both leave the value below it.
const char* set_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The file layer. Only an object has members to merge: any other top level is reported and
// left out, so that a stray array or number in the file never breaks every caller.
void merge_file(lang::Value& config, const std::optional<std::string>& config_file,
                ConfigWarnings warnings) {
  const std::optional<std::string> file =
      config_file && !config_file->empty() ? config_file : find_config_file({});
  if (!file) return;
  const lang::Value content = load_config_file(file, warnings);
  if (!content.is_dict()) {
    if (warnings == ConfigWarnings::Silent) return;
    host::print_out("Warning: Could not read config file " + *file +
                    ": expected a JSON object, not " + lang::type_name(content));
    return;
  }
  for (const auto& entry : content.as_dict()) config.as_dict().set(entry.key, entry.value);
}

void merge_environment(lang::Value& config) {
  for (const EnvironmentKey& pair : kTextVariables) {
    if (const char* value = set_variable(pair.variable)) config[pair.key] = value;
  }
  for (const EnvironmentKey& pair : kBooleanVariables) {
    if (const char* value = set_variable(pair.variable)) {
      const std::string lowered = lang::text::lower(value);
      config[pair.key] = lowered == "true" || lowered == "1" || lowered == "yes";
    }
  }
}

}  // namespace

lang::Value get_config(const std::optional<std::string>& config_file, const Overrides& overrides,
                       ConfigWarnings warnings) {
  lang::Value config = defaults();
  merge_file(config, config_file, warnings);
  merge_environment(config);
  // The name as defaults, file and environment give it: an override does not reach app_name.
  if (const lang::Value project_name = config["project_name"]; static_cast<bool>(project_name)) {
    config["app_name"] = project_name;
  }
  for (const auto& [name, value] : overrides) {
    if (!value.is_none()) config[name] = value;
  }
  // A backend address that is not text joins in its str() form, as an f-string would.
  const std::string backend = lang::str(config["backend_url"]);
  config["trace_upload_url"] = joined(backend, kTraceUploadEndpoint);
  config["scan_upload_url"] = joined(backend, kScanUploadEndpoint);
  return config;
}

}  // namespace kestrun::common::config
