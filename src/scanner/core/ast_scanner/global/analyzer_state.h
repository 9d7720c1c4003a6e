// The state of one multi-file analysis: the per-file results and the three project-wide
// indexes that every later whole-project step reads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lang/value.h"

namespace kestrun::scanner::ast_scanner::global {

struct ImportTarget {
  std::string module;
  std::string name;
};

// (importing file, local name) -> (module, imported name), in insertion order; storing a key
// again replaces its value and keeps its place.
class ImportMap {
 public:
  struct Entry {
    std::string file;
    std::string local_name;
    ImportTarget target;
  };

  void set(std::string_view file, std::string_view local_name, ImportTarget target);
  const ImportTarget* find(std::string_view file, std::string_view local_name) const;
  bool contains(std::string_view file, std::string_view local_name) const {
    return find(file, local_name) != nullptr;
  }
  size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  static std::string key(std::string_view file, std::string_view local_name);

  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
};

struct EmitFlags {
  bool signatures = false;
  bool context = true;
  bool detections = true;
  bool workflow = true;
  bool callgraph = true;
  bool metadata = true;  // kept for callers; no output depends on it
};

struct CollectionRules {
  std::unordered_set<std::string> skip_dirs;
  int64_t max_file_size = 524288;
};

struct AnalyzerState {
  std::string root_path;  // as the path type renders it
  lang::Value file_results = lang::Value::list();
  lang::Value symbol_table = lang::Value::dict();
  ImportMap import_map;
  lang::Value constant_table = lang::Value::dict();
  EmitFlags emit;
  CollectionRules collection;
  // Symbols of a caller that lends symbol_table in parts and keeps the rest itself; a
  // detection scope that one of them covers already gets no entry.
  std::function<bool(std::string_view key)> symbol_kept_elsewhere;
};

}  // namespace kestrun::scanner::ast_scanner::global
