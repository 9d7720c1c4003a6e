/*
 * Keeps the installed YAML reader in one pointer; loading opens the path as a regular file and
 * hands that descriptor to it.
 */
#include "host/yaml.h"

#include "lang/regular_file.h"

namespace kestrun::host {

namespace {
YamlReader* g_reader = nullptr;
}

void set_yaml_reader(YamlReader* reader) { g_reader = reader; }

bool yaml_available() { return g_reader != nullptr; }

lang::DocumentNode::Ptr yaml_load_file(const std::string& path) {
  if (!g_reader) throw YamlError("No module named 'yaml'");
  return g_reader->load_file(lang::open_regular_file(path), path);
}

}  // namespace kestrun::host
