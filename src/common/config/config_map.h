// The merged configuration map: defaults, the configuration file, `KESTRUN_` variables and
// the caller's overrides, lowest priority first.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/config/config_file.h"
#include "lang/value.h"

namespace kestrun::common::config {

using Overrides = std::vector<std::pair<std::string, lang::Value>>;

// A new map on every call; file and environment are read anew. `config_file` (when not
// empty) is read exactly, else the nearest ".kestrunrc" from the working directory upwards.
lang::Value get_config(const std::optional<std::string>& config_file = std::nullopt,
                       const Overrides& overrides = {},
                       ConfigWarnings warnings = ConfigWarnings::Print);

}  // namespace kestrun::common::config
