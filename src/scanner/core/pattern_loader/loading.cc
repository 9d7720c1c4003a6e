// Construction: which sources are read, in which order, and how each is recorded.
#include <cstdlib>
#include <new>

#include "host/yaml.h"
#include "lang/errors.h"
#include "lang/json.h"
#include "lang/path.h"
#include "lang/utf8.h"
#include "scanner/core/pattern_loader/catalogue_log.h"
#include "scanner/core/pattern_loader/pattern_loader.h"
#include "scanner/core/pattern_loader/shared_loader.h"

namespace kestrun::scanner::pattern_loader {

std::string default_patterns_file_for(std::string_view module_file) {
  return lang::path::join(lang::path::parent(lang::path::parent(module_file)), "llm_patterns.yaml");
}

PatternLoader::PatternLoader(LoaderOptions options)
    : project_root_given_(options.project_root && !options.project_root->empty()),
      config_file_(std::move(options.config_file)),
      default_patterns_file_(std::move(options.default_patterns_file)) {
  project_root_ =
      project_root_given_ ? std::move(*options.project_root) : lang::path::absolute(".");
  if (options.extra_patterns && options.extra_patterns->truthy()) {
    extra_patterns_ = std::move(options.extra_patterns);
  }
  load_all_patterns();
}

PatternLoader::~PatternLoader() = default;

void PatternLoader::load_all_patterns() {
  load_yaml_file(lang::path::normalize(default_patterns_file_), "built-in");

  // Read as os.environ reads it: bytes that are not UTF-8 become surrogate escapes.
  if (const char* env_value = std::getenv("KESTRUN_LLM_PATTERNS_FILE"); env_value && *env_value) {
    const std::string env_file = lang::utf8::decode_surrogateescape(env_value);
    if (lang::path::exists(env_file)) load_yaml_file(env_file, "env");
  }

  const std::string project_file =
      lang::path::normalize(lang::path::join(project_root_, "llm_patterns.yaml"));
  if (lang::path::exists(project_file)) load_yaml_file(project_file, "project");

  // One configuration file at most: the explicit one, else the project's; never a parent's.
  // Given paths keep their text in labels; joined ones read as pathlib writes them.
  if (config_file_ && !config_file_->empty() && lang::path::exists(*config_file_)) {
    load_kestrunrc_patterns(*config_file_);
  } else {
    const std::string project_config =
        lang::path::normalize(lang::path::join(project_root_, ".kestrunrc"));
    if (lang::path::exists(project_config)) load_kestrunrc_patterns(project_config);
  }

  if (extra_patterns_) merge_patterns(*extra_patterns_, "programmatic");

  build_alias_map();
}

void PatternLoader::load_yaml_file(std::string_view path, std::string_view source) {
  const std::string path_text(path);
  if (!yaml_enabled()) {
    catalogue_log().warning("PyYAML not installed, using fallback patterns only");
    load_fallback_patterns();
    return;
  }
  const std::string label = std::string(source) + ":" + path_text;
  const auto report = [&](const char* error) {
    catalogue_log().warning("Failed to load patterns from " + path_text + ": " + error);
  };
  try {
    const lang::DocumentNode::Ptr document = host::yaml_load_file(path_text);
    if (!document->truthy()) return;
    if (!document->is_mapping()) {
      throw lang::PyError(lang::PyErrorKind::TypeError,
                          "a catalogue must be a mapping, not " + document->type_name());
    }
    // Of `_meta` only its version is read, so its other keys may be of any type.
    if (const lang::DocumentNode::Ptr meta = document->get("_meta")) {
      if (!meta->is_mapping()) {
        throw lang::PyError(lang::PyErrorKind::TypeError,
                            "'_meta' must be a mapping, not " + meta->type_name());
      }
      const lang::DocumentNode::Ptr version = meta->get("version");
      version_ = version ? version->to_value() : lang::Value("unknown");
    }
    merge_patterns(*document, label);
    loaded_sources_.push_back(label);
    catalogue_log().lazy(host::LogLevel::Debug, [&] {
      return "Loaded patterns from " + std::string(source) + ": " + path_text;
    });
  } catch (const host::YamlError& error) {
    report(error.what());
  } catch (const lang::PyError& error) {
    report(error.what());
  } catch (const lang::HostError& error) {
    report(error.what());
  } catch (const lang::OsError& error) {
    report(error.what());
  } catch (const std::bad_alloc&) {
    report("out of memory");
  }
}

void PatternLoader::load_kestrunrc_patterns(std::string_view path) {
  const std::string path_text(path);
  const auto report = [](const std::exception& error) {
    catalogue_log().lazy(host::LogLevel::Debug, [&] {
      return std::string("No custom patterns in .kestrunrc: ") + error.what();
    });
  };
  try {
    // Only a regular file is read: a FIFO of that name would block the load.
    const lang::Value config = lang::json_load_regular_file(path_text);
    if (!config.is_dict()) {
      throw lang::PyError(
          lang::PyErrorKind::TypeError,
          std::string("the configuration must be a JSON object, not ") + lang::type_name(config));
    }
    const lang::Value custom = config.get_or("custom_llm_patterns", lang::Value::dict());
    if (!custom) return;
    lang::Value document = lang::Value::dict();
    document.as_dict().set("providers", custom);
    const std::string label = "kestrunrc:" + path_text;
    merge_patterns(document, label);
    loaded_sources_.push_back(label);
  } catch (const lang::PyError& error) {
    report(error);
  } catch (const lang::OsError& error) {
    report(error);
  } catch (const lang::JsonDecodeError& error) {
    report(error);
  }
}

}  // namespace kestrun::scanner::pattern_loader
