/*
 * Builds PatternLoader instances for tests without reading any real catalogue. Every YAML read
 * yields an empty document, the built-in catalogue path names an empty file in a scratch folder,
 * and the project root does not exist. loader_with then merges each EntrySpec as a separate
 * document and builds the alias map last. CapturedLog installs a log sink that records one
 * logger's lines until it is destroyed.
 */
#include "catalogue_fixture.h"

#include "../../../lang/scratch_directory.h"
#include "host/log.h"
#include "host/yaml.h"
#include "lang/path.h"
#include "scanner/core/pattern_loader/shared_loader.h"

namespace kestrun::scanner::pattern_loader::testing {

namespace {

// Returns a document holding a None value for any descriptor and path, so no file content ever
// reaches the loader.
class EmptyDocuments : public host::YamlReader {
 public:
  lang::DocumentNode::Ptr load_file(lang::FileDescriptor, const std::string&) override {
    return lang::value_document(lang::Value());
  }
};

// The reader and the shared loader are statics, so the pointers handed to set_yaml_reader and the
// hooks stay valid for the whole program; repeated calls reinstall the same objects.
void use_empty_documents() {
  static EmptyDocuments reader;
  host::set_yaml_reader(&reader);
  install_module_hooks({[] { return true; },
                        [] {
                          // Created on first use with default options; every later call of this
                          // hook returns that same loader.
                          static auto shared = std::make_shared<PatternLoader>(LoaderOptions{});
                          return shared;
                        }});
}

}  // namespace

lang::Value texts(const std::vector<std::string>& items) {
  return lang::Value::list(lang::List(items.begin(), items.end()));
}

std::vector<std::string> strings(const std::vector<lang::SharedText>& items) {
  std::vector<std::string> out;
  for (const lang::SharedText& item : items) out.push_back(item.str());
  return out;
}

// Every field is written, even when empty, and tracing falls back to EntrySpec's "manual", so each
// entry takes the full mapping form rather than the bare-list form.
lang::Value document_of(const EntrySpec& spec) {
  lang::Value entry = lang::Value::dict();
  entry["patterns"] = texts(spec.patterns);
  entry["tracing"] = spec.tracing;
  entry["inherits"] = texts(spec.inherits);
  entry["aliases"] = texts(spec.aliases);
  lang::Value fragments = lang::Value::dict();
  for (const auto& [fragment, provider] : spec.provider_patterns) fragments[fragment] = provider;
  entry["provider_patterns"] = fragments;
  lang::Value section = lang::Value::dict();
  section[spec.name] = entry;
  lang::Value document = lang::Value::dict();
  document[spec.category] = section;
  return document;
}

// The built-in catalogue: a regular file, since nothing else is read; the reader ignores its
// content. Its folder goes when the test program ends.
const std::string& builtin_file() {
  static const lang::ScratchDirectory folder;
  // The lambda runs once, writing an empty file so the built-in path names a regular file.
  static const std::string path = [] {
    std::string file = lang::path::join(folder.path(), "empty_llm_patterns.yaml");
    lang::path::write_file(file, "");
    return file;
  }();
  return path;
}

// The alias map is built only after all merges, so it sees aliases from every entry.
std::unique_ptr<PatternLoader> loader_with(const std::vector<EntrySpec>& entries) {
  use_empty_documents();
  auto loader = std::make_unique<PatternLoader>(
      LoaderOptions{"/nonexistent/project", std::nullopt, nullptr, builtin_file()});
  for (const EntrySpec& spec : entries) loader->merge_patterns(document_of(spec), "test");
  loader->build_alias_map();
  return loader;
}

// Only lines from the catalogue's logger are kept; the level is stored as its int value so tests
// can compare it with a cast LogLevel.
struct CapturedLog::Sink : host::LogSink {
  bool enabled(const std::string&, host::LogLevel) override { return true; }
  void log(const std::string& logger, host::LogLevel level, std::string_view message) override {
    if (logger == kLoggerName) lines.emplace_back(static_cast<int>(level), std::string(message));
  }
  std::vector<std::pair<int, std::string>> lines;
};

// Construction installs the sink and destruction clears it, so lines() reflects only what was
// logged while this object lived.
CapturedLog::CapturedLog() : sink_(std::make_unique<Sink>()) { host::set_log_sink(sink_.get()); }
CapturedLog::~CapturedLog() { host::set_log_sink(nullptr); }
const std::vector<std::pair<int, std::string>>& CapturedLog::lines() const { return sink_->lines; }

}  // namespace kestrun::scanner::pattern_loader::testing
