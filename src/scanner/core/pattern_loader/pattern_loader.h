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

class PatternLoader {
 public:
  explicit PatternLoader(LoaderOptions options);
  PatternLoader(const PatternLoader&) = delete;
  PatternLoader& operator=(const PatternLoader&) = delete;
  ~PatternLoader();

  const std::string& project_root() const { return project_root_; }
  bool project_root_given() const { return project_root_given_; }
  const std::optional<std::string>& config_file() const { return config_file_; }
  // Whether programmatic additions were given (and are not empty).
  bool extra_patterns_given() const { return extra_patterns_ != nullptr; }
  const std::string& default_patterns_file() const { return default_patterns_file_; }

  // The registry in its order, and one entry by exact name (nullptr when absent).
  const std::vector<std::shared_ptr<ProviderPattern>>& entries() const { return entries_; }
  std::shared_ptr<ProviderPattern> entry(std::string_view name) const;
  // Lower-cased alias to entry name (a dict).
  const lang::Value& alias_map() const { return alias_map_; }
  const lang::Value& version() const { return version_; }
  const std::vector<std::string>& loaded_sources() const { return loaded_sources_; }

  // Loading steps, in the order the constructor runs them.
  void load_all_patterns();
  void load_yaml_file(std::string_view path, std::string_view source);
  void load_kestrunrc_patterns(std::string_view path);
  // Merges a catalogue document; `source` names it in warnings about values of the wrong
  // type. Throws PyError(TypeError) for a section or entry it cannot read.
  void merge_patterns(const lang::DocumentNode& data, std::string_view source);
  void merge_patterns(const lang::Value& data, std::string_view source);
  void load_fallback_patterns();
  void build_alias_map();

  // Matching: the most specific entry for a call name, or nullopt.
  std::optional<LLMDetectionResult> match(std::string_view call_string) const;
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

  std::string project_root_;
  bool project_root_given_ = false;
  std::optional<std::string> config_file_;
  lang::DocumentNode::Ptr extra_patterns_;  // null when none were given
  std::string default_patterns_file_;

  std::vector<std::shared_ptr<ProviderPattern>> entries_;
  std::unordered_map<std::string, size_t> position_of_;
  lang::Value alias_map_ = lang::Value::dict();
  lang::Value version_ = "unknown";
  std::vector<std::string> loaded_sources_;
  uint64_t registry_revision_ = 0;  // bumped by every merge

  // Built on the first match and again after the registry or an entry changed.
  mutable std::mutex index_mutex_;
  mutable std::shared_ptr<const PatternIndex> index_;
  mutable uint64_t index_registry_revision_ = 0;
  mutable uint64_t index_edit_count_ = 0;
};

}  // namespace kestrun::scanner::pattern_loader
