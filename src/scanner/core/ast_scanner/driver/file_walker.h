// The Python source files that the per-directory entry points analyse.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrun::scanner::ast_scanner {

// Directories whose files are never analysed ("*.egg-info" matches any name ending so).
inline constexpr std::string_view kSkipDirs[] = {
    "__pycache__", ".venv",      ".git",           ".svn",          "node_modules", ".tox",
    "venv",        "env",        ".env",           ".pytest_cache", ".mypy_cache",  "dist",
    "build",       "*.egg-info", "kestrun_output", "traces"};
// The system's own files.
inline constexpr std::string_view kSkipFiles[] = {".kestrunrc", "kestrun_init.py"};

bool is_skipped_dir(std::string_view component);

// The absolute paths of the ".py" files under `root` in the platform's search order, or the
// root itself when it is a ".py" file. Only the components below the root are tested against
// the skip sets, so a project that lives under a folder named build is still walked. A root
// that names nothing is logged and gives an empty list; search errors reach the caller.
std::vector<std::string> walk_python_files(const std::string& root);

}  // namespace kestrun::scanner::ast_scanner
