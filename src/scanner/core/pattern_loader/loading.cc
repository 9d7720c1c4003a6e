// Construction: which sources are read, in which order, and how each is recorded.
#include <cstdlib>
#include <new>

#include "common/config/config_constants.h"
#include "host/yaml.h"
#include "lang/errors.h"
#include "lang/json.h"
#include "lang/path.h"
#include "lang/utf8.h"
#include "scanner/core/pattern_loader/catalogue_log.h"
#include "scanner/core/pattern_loader/pattern_loader.h"
#include "scanner/core/pattern_loader/shared_loader.h"
#include "scanner/core/pattern_loader/specificity.h"

namespace kestrun::scanner::pattern_loader {

// Goes two directories up from the module file and joins the catalogue name there, so
// "a/b/c/mod.py" gives "a/b/llm_patterns.yaml".
std::string default_patterns_file_for(std::string_view module_file) {
  return lang::path::join(lang::path::parent(lang::path::parent(module_file)), "llm_patterns.yaml");
}

// The LoaderCalls that send every hook back to the loader's own methods. Because own_specificity
// is true, match uses the prebuilt index rather than scanning each pattern.
class PatternLoader::OwnCalls : public LoaderCalls {
 public:
  explicit OwnCalls(PatternLoader& loader) : loader_(loader) {}
  void load_all_patterns() override { loader_.load_all_patterns(*this); }
  void load_yaml_file(std::string_view path, std::string_view source) override {
    loader_.load_yaml_file(path, source, *this);
  }
  void load_kestrunrc_patterns(std::string_view path) override {
    loader_.load_kestrunrc_patterns(path, *this);
  }
  // The source argument is dropped: the label is passed on as the source, so the entry warnings
  // from merging name the full "source:path".
  void merge_patterns(const lang::DocumentNode& data, std::string_view,
                      std::string_view label) override {
    loader_.merge_patterns(data, label);
  }
  void load_fallback_patterns() override { loader_.load_fallback_patterns(*this); }
  void build_alias_map() override { loader_.build_alias_map(); }
  void set_version(lang::Value version) override { loader_.version_ = std::move(version); }
  void add_loaded_source(std::string label) override {
    loader_.loaded_sources_.push_back(std::move(label));
  }

  bool own_specificity() const override { return true; }
  int64_t calculate_specificity(std::string_view pattern, std::string_view match_string) override {
    return pattern_loader::calculate_specificity(pattern, match_string);
  }
  // The entry argument is a position in entries_; the call string is not needed here.
  std::pair<std::string, std::optional<std::string>> resolve_inheritance(
      size_t entry, std::string_view) override {
    return loader_.resolve_inheritance(*loader_.entries_[entry]);
  }
  std::optional<std::string> check_provider_patterns(size_t entry,
                                                     std::string_view call_string) override {
    return loader_.check_provider_patterns(*loader_.entries_[entry], call_string);
  }
  std::string get_tracing_support(size_t entry, std::string_view resolved_provider) override {
    return loader_.get_tracing_support(*loader_.entries_[entry], resolved_provider);
  }

 private:
  PatternLoader& loader_;
};

PatternLoader::PatternLoader(LoaderOptions options) : PatternLoader(std::move(options), true) {}

// project_root_given_ reads options.project_root in the initializer list before the body moves it
// out. An absent or empty root becomes the absolute current directory.
PatternLoader::PatternLoader(LoaderOptions options, bool load)
    : project_root_given_(options.project_root && !options.project_root->empty()),
      config_file_(std::move(options.config_file)),
      default_patterns_file_(std::move(options.default_patterns_file)),
      own_calls_(std::make_unique<OwnCalls>(*this)) {
  project_root_ =
      project_root_given_ ? std::move(*options.project_root) : lang::path::absolute(".");
  // An extra document that is not truthy is dropped, so an empty mapping leads to no
  // "programmatic" merge.
  if (options.extra_patterns && options.extra_patterns->truthy()) {
    extra_patterns_ = std::move(options.extra_patterns);
  }
  // With load false, construction leaves the registry empty.
  if (load) load_all_patterns();
}

PatternLoader::~PatternLoader() = default;

LoaderCalls& PatternLoader::own_calls() const { return *own_calls_; }

// Sources are merged from lowest to highest: built-in, environment, project file, configuration,
// programmatic. A later source can only add patterns to a name an earlier source defined, so the
// first definition fixes tracing, inherits, aliases and fragments.
void PatternLoader::load_all_patterns(LoaderCalls& calls) {
  // The built-in path is not checked for existence; a failure to read it is handled inside
  // load_yaml_file.
  calls.load_yaml_file(lang::path::normalize(default_patterns_file_), "built-in");

  // Read as os.environ reads it: bytes that are not UTF-8 become surrogate escapes.
  if (const char* env_value = std::getenv("KESTRUN_LLM_PATTERNS_FILE"); env_value && *env_value) {
    const std::string env_file = lang::utf8::decode_surrogateescape(env_value);
    // An environment path that does not exist is skipped without a warning.
    if (lang::path::exists(env_file)) calls.load_yaml_file(env_file, "env");
  }

  const std::string project_file =
      lang::path::normalize(lang::path::join(project_root_, "llm_patterns.yaml"));
  if (lang::path::exists(project_file)) calls.load_yaml_file(project_file, "project");

  // One configuration file at most: the explicit one, else the project's; never a parent's.
  // Given paths keep their text in labels; joined ones read as pathlib writes them.
  if (config_file_ && !config_file_->empty() && lang::path::exists(*config_file_)) {
    // If the explicit file is given but missing, control falls through to the project's
    // .kestrunrc.
    calls.load_kestrunrc_patterns(*config_file_);
  } else {
    const std::string project_config =
        lang::path::normalize(lang::path::join(project_root_, ".kestrunrc"));
    if (lang::path::exists(project_config)) calls.load_kestrunrc_patterns(project_config);
  }

  if (extra_patterns_) calls.merge_patterns(*extra_patterns_, "programmatic", "programmatic");

  // Built last, so aliases from every merged source are in the map.
  calls.build_alias_map();
}

void PatternLoader::load_yaml_file(std::string_view path, std::string_view source,
                                   LoaderCalls& calls) {
  const std::string path_text(path);
  // Without YAML support every YAML source loads the fallback table instead, up to three times in
  // one load.
  if (!yaml_enabled()) {
    catalogue_log().warning("PyYAML not installed, using fallback patterns only");
    calls.load_fallback_patterns();
    return;
  }
  // The label is "source:path", for example "project:/repo/llm_patterns.yaml"; it names the source
  // in warnings and in the list of loaded sources.
  const std::string label = std::string(source) + ":" + path_text;
  const auto report = [&](const char* error) {
    catalogue_log().warning("Failed to load patterns from " + path_text + ": " + error);
  };
  try {
    const lang::DocumentNode::Ptr document = host::yaml_load_file(path_text);
    // A falsy document adds nothing and is not recorded as a source.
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
      // A _meta without a version records "unknown". Each later source that has _meta overwrites
      // the version.
      calls.set_version(version ? version->to_value() : lang::Value("unknown"));
    }
    // Merging comes before recording. A section error thrown partway leaves the entries already
    // merged in place, but the source is not listed, and the error is reported as a warning below.
    calls.merge_patterns(*document, source, label);
    calls.add_loaded_source(label);
    // Lazy logging, so the message is built only when debug output is wanted.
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
    // Running out of memory while reading one file is reported and that source is skipped;
    // exceptions of other types still propagate.
    report("out of memory");
  }
}

// The JSON object's custom_llm_patterns becomes the "providers" section, so every custom entry is
// filed as a provider.
void PatternLoader::load_kestrunrc_patterns(std::string_view path, LoaderCalls& calls) {
  const std::string path_text(path);
  // Failures here are logged only at debug level, unlike the warnings for YAML sources.
  const auto report = [](const std::exception& error) {
    catalogue_log().lazy(host::LogLevel::Debug, [&] {
      return std::string("No custom patterns in .kestrunrc: ") + error.what();
    });
  };
  try {
    // Only a regular file is read: a FIFO of that name would block the load.
    const lang::Value config =
        lang::json_load_regular_file(path_text, common::config::kMaxConfigFileSize);
    if (!config.is_dict()) {
      throw lang::PyError(
          lang::PyErrorKind::TypeError,
          std::string("the configuration must be a JSON object, not ") + lang::type_name(config));
    }
    const lang::Value custom = config.get_or("custom_llm_patterns", lang::Value::dict());
    // A falsy value, such as an empty mapping, merges nothing and records no source. A value that
    // is not a mapping makes merge_section throw a TypeError, which is caught below.
    if (!custom) return;
    lang::Value document = lang::Value::dict();
    document.as_dict().set("providers", custom);
    const std::string label = "kestrunrc:" + path_text;
    calls.merge_patterns(*lang::value_document(document), "kestrunrc", label);
    calls.add_loaded_source(label);
  } catch (const lang::PyError& error) {
    report(error);
  } catch (const lang::OsError& error) {
    report(error);
  } catch (const lang::JsonDecodeError& error) {
    report(error);
  } catch (const lang::HostError& error) {
    report(error);
  }
}

}  // namespace kestrun::scanner::pattern_loader
