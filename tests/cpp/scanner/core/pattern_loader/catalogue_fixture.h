// Loaders built from entries given in code, with no file read: the built-in file and the
// project root point nowhere, and YAML reads find empty documents.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lang/value.h"
#include "scanner/core/pattern_loader/pattern_loader.h"

namespace kestrun::scanner::pattern_loader::testing {

struct EntrySpec {
  std::string category;
  std::string name;
  std::vector<std::string> patterns;
  std::string tracing = "manual";
  std::vector<std::string> inherits = {};
  std::vector<std::pair<std::string, std::string>> provider_patterns = {};
  std::vector<std::string> aliases = {};
};

lang::Value texts(const std::vector<std::string>& items);
std::vector<std::string> strings(const std::vector<lang::SharedText>& items);
// {category: {name: {patterns, tracing, inherits, provider_patterns, aliases}}}
lang::Value document_of(const EntrySpec& spec);

// A loader with no sources; each entry is merged as a document of its own, so the registry
// keeps the given order whatever the categories.
std::unique_ptr<PatternLoader> loader_with(const std::vector<EntrySpec>& entries);

// Captures the catalogue's log lines while alive.
class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  const std::vector<std::pair<int, std::string>>& lines() const;

 private:
  struct Sink;
  std::unique_ptr<Sink> sink_;
};

}  // namespace kestrun::scanner::pattern_loader::testing
