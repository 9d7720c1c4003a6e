// The merger's two constant tables, fixed when the module loads.
#pragma once

#include <array>
#include <string_view>

namespace kestrun::scanner::merger {

// Names that never name a prompt (the preprocessor keeps a longer table of its own).
inline constexpr std::array<std::string_view, 11> kDenylistIdentifiers = {
    "FILE_PATHS",        "API_KEY",     "API_SECRET", "TOKEN",    "PASSWORD",   "DATABASE_URL",
    "CONNECTION_STRING", "CONFIG_PATH", "__init__",   "__main__", "__version__"};

// The artifact types that may be linked.
inline constexpr std::array<std::string_view, 6> kLinkableArtifactTypes = {
    "prompt_block",    "config_file",           "schema_file",
    "dependency_file", "dependency_extraction", "compliance_file"};

}  // namespace kestrun::scanner::merger
