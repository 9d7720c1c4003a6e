// The catalogue's module-wide state, which the Python module lets callers replace at run
// time: whether YAML may be used (YAML_AVAILABLE) and the shared loader (_default_loader).
// Without the module, the flag follows the host's YAML reader and the shared loader lives
// here, built once on the working directory.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "scanner/core/pattern_loader/detection_result.h"
#include "scanner/core/pattern_loader/pattern_loader.h"

namespace kestrun::scanner::pattern_loader {

struct ModuleHooks {
  std::function<bool()> yaml_enabled;
  std::function<std::shared_ptr<PatternLoader>()> shared_loader;
};

void install_module_hooks(ModuleHooks hooks);

bool yaml_enabled();
// The shared loader (built on first use), or null when the module holds an object of the
// caller's own in its place, which only the interpreter can ask.
std::shared_ptr<PatternLoader> shared_pattern_loader();

}  // namespace kestrun::scanner::pattern_loader
