/*
 * Keeps the module hooks in a function-local static. By default they are the host's YAML check and
 * a lazily built loader. install_module_hooks replaces both, and every later query goes through
 * the new pair.
 */
#include "scanner/core/pattern_loader/shared_loader.h"

#include "host/yaml.h"

namespace kestrun::scanner::pattern_loader {

namespace {

std::shared_ptr<PatternLoader> process_loader() {
  // Built once, on the first call, with default options; the static rule makes the first
  // construction thread-safe.
  static const std::shared_ptr<PatternLoader> loader =
      std::make_shared<PatternLoader>(LoaderOptions{});
  return loader;
}

ModuleHooks& hooks() {
  static ModuleHooks installed{&host::yaml_available, &process_loader};
  return installed;
}

}  // namespace

void install_module_hooks(ModuleHooks hooks_to_use) { hooks() = std::move(hooks_to_use); }

bool yaml_enabled() { return hooks().yaml_enabled(); }

std::shared_ptr<PatternLoader> shared_pattern_loader() { return hooks().shared_loader(); }

}  // namespace kestrun::scanner::pattern_loader
