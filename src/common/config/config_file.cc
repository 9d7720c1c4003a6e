#include "common/config/config_file.h"

#include "common/config/config_constants.h"
#include "common/config/config_map.h"
#include "host/console.h"
#include "lang/errors.h"
#include "lang/json.h"
#include "lang/path.h"

namespace kestrun::common::config {

namespace {

namespace path = lang::path;

// The map may hold API keys: a file this module creates is readable by its owner only.
constexpr unsigned kNewConfigFileMode = 0600;

std::string child_of(const std::string& directory) {
  return path::join(directory, std::string(kConfigFile));
}

// A text value names a directory; anything else has no path form.
std::string directory_setting(const lang::Value& config, std::string_view key,
                              std::string_view fallback) {
  const lang::Value* value = config.get(key);
  if (value == nullptr) return std::string(fallback);
  if (!value->is_str()) {
    throw lang::PyError(
        lang::PyErrorKind::TypeError,
        std::string("expected str, bytes or os.PathLike object, not ") + lang::type_name(*value));
  }
  return value->as_str();
}

}  // namespace

std::string config_path() { return child_of(path::absolute(".")); }

std::optional<std::string> find_config_file(const std::optional<std::string>& start_path) {
  std::string directory =
      start_path && !start_path->empty() ? path::resolve(*start_path) : path::absolute(".");
  while (true) {
    const std::string candidate = child_of(directory);
    if (path::exists(candidate)) return candidate;
    const std::string parent = path::parent(directory);
    if (parent == directory) return std::nullopt;
    directory = parent;
  }
}

lang::Value load_config_file(const std::optional<std::string>& config_path,
                             ConfigWarnings warnings) {
  const std::optional<std::string> used = config_path ? config_path : find_config_file({});
  if (!used || !path::exists(*used)) return lang::Value::dict();
  // Bytes that are not text (UnicodeDecodeError) are not one of the two failures reported here.
  const auto warn = [&used, warnings](const std::exception& error) {
    if (warnings == ConfigWarnings::Print) {
      host::print_out("Warning: Could not read config file " + *used + ": " + error.what());
    }
    return lang::Value::dict();
  };
  try {
    // Anything but a regular file is as unreadable as a directory of that name: a FIFO would
    // block the read.
    return lang::json_load_regular_file(*used, kMaxConfigFileSize);
  } catch (const lang::OsError& error) {
    return warn(error);
  } catch (const lang::JsonDecodeError& error) {
    return warn(error);
  }
}

void ensure_output_dirs(const lang::Value& config) {
  make_output_dir(directory_setting(config, "trace_dir", kDefaultTraceDir));
  make_output_dir(directory_setting(config, "scan_dir", kDefaultScanDir));
}

void make_output_dir(std::string_view directory) {
  if (occupied_own_folder(directory)) return;
  // Path("") is the working directory: normalising first creates nothing for it.
  path::make_dirs(path::normalize(directory));
}

std::optional<std::string> occupied_own_folder(std::string_view directory) {
  const std::string normalized = path::normalize(directory);
  if (normalized != kDefaultTraceDir && normalized != kDefaultScanDir) return std::nullopt;
  for (const std::string& folder : {path::parent(normalized), normalized}) {
    if (path::is_link(folder) || (path::exists(folder) && !path::is_dir(folder))) return folder;
  }
  return std::nullopt;
}

lang::Value should_upload(const lang::Value& config) {
  return config.get_or("kestrun_intelligence", true);
}

std::string intelligence_message() {
  return "💡 Get AI-powered insights for your traces & scans!\n   Configure your API key at: " +
         std::string(kSignupUrl);
}

bool save_config(const lang::Value& config, std::string_view target) {
  lang::JsonOptions options;
  options.indent = 2;
  const std::string document = lang::json_dumps(config, options);
  try {
    path::write_file(target, document, kNewConfigFileMode);
  } catch (const lang::OsError& error) {
    host::print_out("Error: Could not save config file " + std::string(target) + ": " +
                    error.what());
    return false;
  }
  return true;
}

}  // namespace kestrun::common::config
