// The content fingerprint of a project tree: its structure down to a fixed depth, the sizes of
// the files found there and the contents of the build and configuration files at its root.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun::common::project_context {

// Names left out wherever they stand; the one led by "*" matches every name ending in the rest.
inline constexpr std::array<std::string_view, 23> kFingerprintIgnorePatterns = {
    "__pycache__", ".git",  ".svn",    ".hg",        "node_modules",   ".venv",
    "venv",        "env",   ".env",    ".tox",       ".pytest_cache",  ".mypy_cache",
    ".ruff_cache", "dist",  "build",   "*.egg-info", ".eggs",          "htmlcov",
    ".coverage",   ".idea", ".vscode", ".kestrun",   "kestrun_output",
};

inline constexpr std::array<std::string_view, 10> kFingerprintKeyFiles = {
    "requirements.txt", "pyproject.toml", "setup.py", "setup.cfg",    "package.json",
    "Cargo.toml",       "go.mod",         "pom.xml",  "build.gradle", ".kestrunrc",
};

bool should_include_in_fingerprint(std::string_view name);

// 32 lower-case hexadecimal digits. A root that cannot be listed for another reason than
// missing permission raises lang::OsError.
std::string repo_fingerprint(std::string_view repo_path, int64_t max_depth = 3);

}  // namespace kestrun::common::project_context
