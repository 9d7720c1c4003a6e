// The pattern catalogue: entries loaded, in order of precedence, from the built-in YAML
// file, the file named by KESTRUN_LLM_PATTERNS_FILE, the project's llm_patterns.yaml, the
// custom_llm_patterns of a .kestrunrc file and programmatic additions; a call name is matched
// to its most specific entry. All reading happens in the constructor.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lang/document_node.h"
#include "lang/value.h"
#include "scanner/core/pattern_loader/detection_result.h"
#include "scanner/core/pattern_loader/provider_pattern.h"

namespace kestrun::scanner::pattern_loader {

class PatternIndex;

inline constexpr std::string_view kLoggerName = "kestrun.scanner.core.pattern_loader";

struct LoaderOptions {
  std::optional<std::string> project_root;  // absent or empty: the working directory
  std::optional<std::string> config_file;   // a .kestrunrc-shaped JSON file
  lang::DocumentNode::Ptr extra_patterns;   // a catalogue document, or null
  std::string default_patterns_file;        // the built-in catalogue
};

// Where the built-in catalogue lies for the catalogue module at `module_file`: beside the
// package directory that holds it.
std::string default_patterns_file_for(std::string_view module_file);

// The loader's operations that loading and matching call through the loader, which a subclass
// may replace, and the state the loading steps set themselves. PatternLoader::own_calls() are
// the loader's own; entries are named by their place in the registry as the match began.
class LoaderCalls {
 public:
  virtual ~LoaderCalls() = default;
  virtual void load_all_patterns() = 0;
  virtual void load_yaml_file(std::string_view path, std::string_view source) = 0;
  virtual void load_kestrunrc_patterns(std::string_view path) = 0;
  // `label` stands for the document in warnings of the loader's own merge.
  virtual void merge_patterns(const lang::DocumentNode& data, std::string_view source,
                              std::string_view label) = 0;
  virtual void load_fallback_patterns() = 0;
  virtual void build_alias_map() = 0;
  virtual void set_version(lang::Value version) = 0;
  virtual void add_loaded_source(std::string label) = 0;

  // Whether calculate_specificity is the loader's own, so that an index may stand in for it.
  virtual bool own_specificity() const = 0;
  virtual int64_t calculate_specificity(std::string_view pattern,
                                        std::string_view match_string) = 0;
  virtual std::pair<std::string, std::optional<std::string>> resolve_inheritance(
      size_t entry, std::string_view call_string) = 0;
  virtual std::optional<std::string> check_provider_patterns(size_t entry,
                                                             std::string_view call_string) = 0;
  virtual std::string get_tracing_support(size_t entry, std::string_view resolved_provider) = 0;
};

class PatternLoader {
 public:
  explicit PatternLoader(LoaderOptions options);
  // The same, loading nothing yet: the caller runs load_all_patterns through its calls.
  PatternLoader(LoaderOptions options, bool load);
  PatternLoader(const PatternLoader&) = delete;
  PatternLoader& operator=(const PatternLoader&) = delete;
  ~PatternLoader();

  const std::string& project_root() const { return project_root_; }
  bool project_root_given() const { return project_root_given_; }
  const std::optional<std::string>& config_file() const { return config_file_; }
  // Whether programmatic additions were given (and are not empty).
  bool extra_patterns_given() const { return extra_patterns_ != nullptr; }
  const std::string& default_patterns_file() const { return default_patterns_file_; }

  // The registry in its order, the key of each entry (its name unless a caller set another),
  // and one entry by key (nullptr when absent).
  const std::vector<std::shared_ptr<ProviderPattern>>& entries() const { return entries_; }
  const std::vector<std::string>& keys() const { return keys_; }
  std::shared_ptr<ProviderPattern> entry(std::string_view name) const;
  // Lower-cased alias to entry name (a dict).
  const lang::Value& alias_map() const { return alias_map_; }
  const lang::Value& version() const { return version_; }
  const std::vector<std::string>& loaded_sources() const { return loaded_sources_; }

  // The state as a caller now holds it (a loader's fields, which code may change between
  // calls); entries are read, never changed, by the loader afterwards.
  void set_registry(std::vector<std::string> keys,
                    std::vector<std::shared_ptr<ProviderPattern>> entries);
  void set_alias_map(lang::Value alias_map) { alias_map_ = std::move(alias_map); }
  void set_version(lang::Value version) { version_ = std::move(version); }
  void set_loaded_sources(std::vector<std::string> labels) { loaded_sources_ = std::move(labels); }
  // Entries were changed in place: the next match indexes them again.
  void note_entries_changed() { ++registry_revision_; }

  // The loader's own calls.
  LoaderCalls& own_calls() const;

  // Loading steps, in the order the constructor runs them; each calls the others through
  // `calls`.
  void load_all_patterns() { load_all_patterns(own_calls()); }
  void load_all_patterns(LoaderCalls& calls);
  void load_yaml_file(std::string_view path, std::string_view source) {
    load_yaml_file(path, source, own_calls());
  }
  void load_yaml_file(std::string_view path, std::string_view source, LoaderCalls& calls);
  void load_kestrunrc_patterns(std::string_view path) {
    load_kestrunrc_patterns(path, own_calls());
  }
  void load_kestrunrc_patterns(std::string_view path, LoaderCalls& calls);
  // Merges a catalogue document; `source` names it in warnings about values of the wrong
  // type. Throws PyError(TypeError) for a section or entry it cannot read.
  void merge_patterns(const lang::DocumentNode& data, std::string_view source);
  void merge_patterns(const lang::Value& data, std::string_view source);
  void load_fallback_patterns() { load_fallback_patterns(own_calls()); }
  void load_fallback_patterns(LoaderCalls& calls);
  void build_alias_map();

  // Matching: the most specific entry for a call name, or nullopt.
  std::optional<LLMDetectionResult> match(std::string_view call_string) const;
  // The same, telling which entry (its place in the registry) answered.
  std::optional<LLMDetectionResult> match(std::string_view call_string,
                                          size_t& winning_entry) const;
  // The same through `calls`.
  std::optional<LLMDetectionResult> match(std::string_view call_string, LoaderCalls& calls,
                                          size_t& winning_entry) const;
  std::pair<std::string, std::optional<std::string>> resolve_inheritance(
      const ProviderPattern& entry) const;
  std::optional<std::string> check_provider_patterns(const ProviderPattern& entry,
                                                     std::string_view call_string) const;
  std::string get_tracing_support(const ProviderPattern& entry,
                                  std::string_view resolved_provider) const;

  // Queries.
  std::shared_ptr<ProviderPattern> get_provider(std::string_view name) const;
  // Every name when `category` is empty.
  std::vector<std::string> list_providers(std::string_view category = {}) const;
  std::vector<std::string> get_tracing_supported_providers() const;
  lang::Value get_stats() const;

 private:
  void merge_section(const lang::DocumentNode& section, const std::string& category,
                     std::string_view source);
  void merge_entry(const std::string& name, const lang::DocumentNode& value,
                   const std::string& category, std::string_view source);
  std::shared_ptr<const PatternIndex> current_index() const;
  // A winning entry (its place in the registry as the match began, and the entry itself, held
  // while the calls run Python code that may change the registry), pattern and score.
  struct Candidate {
    size_t entry;
    std::shared_ptr<const ProviderPattern> held;
    lang::SharedText pattern;
    int64_t score;
  };
  std::optional<Candidate> scan_patterns(std::string_view call_string, std::string_view call_lower,
                                         LoaderCalls& calls) const;
  class OwnCalls;

  std::string project_root_;
  bool project_root_given_ = false;
  std::optional<std::string> config_file_;
  lang::DocumentNode::Ptr extra_patterns_;  // null when none were given
  std::string default_patterns_file_;

  std::vector<std::shared_ptr<ProviderPattern>> entries_;
  std::vector<std::string> keys_;
  std::unordered_map<std::string, size_t> position_of_;
  lang::Value alias_map_ = lang::Value::dict();
  lang::Value version_ = "unknown";
  std::vector<std::string> loaded_sources_;
  uint64_t registry_revision_ = 0;  // bumped by every change of the registry

  // Built on the first match and again after the registry changed.
  mutable std::mutex index_mutex_;
  mutable std::shared_ptr<const PatternIndex> index_;
  mutable uint64_t index_registry_revision_ = 0;

  std::unique_ptr<OwnCalls> own_calls_;
};

}  // namespace kestrun::scanner::pattern_loader
