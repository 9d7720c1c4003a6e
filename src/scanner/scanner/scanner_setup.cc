// Construction, configure, _log, _ensure_configured and _generate_scan_id.
#include <string>

#include "common/config/config_file.h"
#include "host/console.h"
#include "lang/clock.h"
#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/path.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "scanner/scanner/scanner_service.h"

namespace kestrun::scanner::scanner {

namespace {

using lang::Value;

// The value's truthiness, used for every "given" test in this file.
bool present(const Value& value) { return static_cast<bool>(value); }

}  // namespace

void construct(ScannerHost& host, const Value& project_name, const Value& given_config) {
  Value config = given_config;
  // A truthy given config is used as it is and not stored. Otherwise the config is loaded and
  // stored as _config, with project_name passed as an override only when it is truthy.
  if (!present(given_config)) {
    Value overrides = Value::dict();
    if (present(project_name)) overrides["project_name"] = project_name;
    config = host.get_config(overrides);
    host.set("_config", config);
  }
  // Mirrors config.get(key, default): a non-dict config fails with the AttributeError text the
  // interpreter would give.
  auto read = [&config](std::string_view key, Value fallback) {
    if (!config.is_dict()) {
      throw lang::PyError(
          lang::PyErrorKind::AttributeError,
          std::string("'") + lang::type_name(config) + "' object has no attribute 'get'");
    }
    return config.get_or(key, std::move(fallback));
  };
  host.set("_api_key", read("api_key", Value()));
  host.set("_project_name", read("project_name", Value()));
  host.set("_backend_url", read("backend_url", host.module_constant("DEFAULT_BACKEND_URL")));
  host.set("_local_output_dir", read("scan_dir", host.module_constant("DEFAULT_SCAN_DIR")));
  host.set("_kestrun_intelligence", read("kestrun_intelligence", Value(true)));
  host.set("_environment", read("environment", "development"));
  // debug sets both _debug and _verbose, so a debug config makes log print.
  Value debug = read("debug", false);
  host.set("_debug", debug);
  host.set("_verbose", debug);
  // Construction counts as configured only when a project name was found.
  host.set("_configured", present(host.get("_project_name")));

  // Cleared first so that a capture failing with an import error leaves None; any other HostError
  // is rethrown as first raised.
  host.set("_project_context", Value());
  try {
    host.capture_project_context(std::nullopt);
  } catch (const HostError& error) {
    if (error.kind() != HostError::Kind::Import) error.rethrow_original();
  }
  std::optional<Value> context = host.project_context();
  // The dirty-state warning needs both a dirty context and a verbose instance.
  if (context && present(context->get_or("is_dirty", false)) && present(host.get("_verbose"))) {
    host.show_dirty_state_warning();
  }
  host.ensure_output_dirs();
}

// Text arguments count as given when non-empty; anything else fails as the text method called
// on it would.
void configure(ScannerHost& host, const Settings& settings) {
  if (present(settings.api_key)) {
    host.set("_api_key", lang::text::strip(lang::dynamic::text(settings.api_key, "strip")));
  }
  if (present(settings.project_name)) {
    // After stripping, spaces and slashes become underscores: " my app/api " becomes "my_app_api".
    std::string name = lang::text::strip(lang::dynamic::text(settings.project_name, "strip"));
    name = lang::text::replace(lang::text::replace(name, " ", "_"), "/", "_");
    host.set("_project_name", name);
  }
  // Checked after the new name is applied, so a name from construction is enough.
  if (!present(host.get("_project_name"))) {
    throw lang::PackageError("ConfigurationError", "project_name is required");
  }
  if (present(settings.backend_url)) {
    host.set("_backend_url",
             lang::text::rstrip(lang::dynamic::text(settings.backend_url, "rstrip"), "/"));
  }
  if (present(settings.local_output_dir)) host.set("_local_output_dir", settings.local_output_dir);
  // None means unchanged, so an explicit False can switch intelligence off.
  if (!settings.kestrun_intelligence.is_none()) {
    host.set("_kestrun_intelligence", settings.kestrun_intelligence);
  }
  if (present(settings.environment)) host.set("_environment", settings.environment);
  // debug, when given, sets both flags and overrides verbose; verbose alone can only turn _verbose
  // on.
  if (!settings.debug.is_none()) {
    host.set("_debug", settings.debug);
    host.set("_verbose", settings.debug);
  } else if (settings.verbose) {
    host.set("_verbose", true);
  }
  host.set("_configured", true);
  common::config::make_output_dir(lang::str(host.get("_local_output_dir")));
  host.log("Configured for project: " + lang::str(host.get("_project_name")));
  host.log("Environment: " + lang::str(host.get("_environment")));
  host.log("Scan output: " + lang::str(host.get("_local_output_dir")));
  if (present(host.get("_kestrun_intelligence"))) host.log("Kestrun Intelligence: Enabled");
}

void log(ScannerHost& host, std::string_view message) {
  if (!present(host.get("_verbose"))) return;
  std::string line = "[KestrunSDK] ";
  line += message;
  host::print_out(line);
}

void ensure_configured(ScannerHost& host) {
  if (present(host.get("_configured"))) return;
  throw lang::PackageError("ConfigurationError",
                           "Scanner not configured. Call configure(api_key, project_name) first.");
}

// The project name plus local time to the second, in the form _YYYYmmdd_HHMMSS; two scans of one
// project in the same second get the same id.
std::string generate_scan_id(ScannerHost& host) {
  std::string id = lang::str(host.get("_project_name"));
  id += lang::clock::strftime_local("_%Y%m%d_%H%M%S");
  return id;
}

}  // namespace kestrun::scanner::scanner
