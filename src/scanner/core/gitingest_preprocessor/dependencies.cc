/*
 * Lists what one file depends on by choosing one extractor from its path: Python imports,
 * requirements.txt lines, package.json string entries, or a pyproject dependency table. The names
 * are then deduplicated, keeping each one's first position. Each name gets a flag that is true
 * only for a Python source whose top-level module is in a fixed set. Both line-based extractors
 * pass each line through without_url_secrets before cutting a name from it.
 */
#include "scanner/core/gitingest_preprocessor/dependencies.h"

#include <unordered_set>

#include "lang/regex.h"
#include "lang/text.h"
#include "scanner/core/gitingest_preprocessor/primitives.h"
#include "scanner/core/gitingest_preprocessor/url_secrets.h"

namespace kestrun::scanner::gitingest_preprocessor {

namespace {

// A fixed list, not the whole standard library: any module missing from it is flagged false.
const std::unordered_set<std::string_view>& stdlib_modules() {
  static const std::unordered_set<std::string_view> kModules = {
      "os",          "sys",
      "re",          "json",
      "time",        "argparse",
      "pathlib",     "typing",
      "hashlib",     "subprocess",
      "itertools",   "functools",
      "collections", "logging",
      "math",        "random",
      "enum",        "dataclasses",
      "abc",         "io",
      "threading",   "multiprocessing",
      "datetime",    "urllib",
      "http",        "email",
      "csv",         "sqlite3",
      "pickle",      "base64",
      "uuid",        "shutil",
      "tempfile",    "glob",
      "fnmatch",     "stat",
      "warnings",    "traceback",
  };
  return kModules;
}

// All plain imports come before all from-imports in the result, whatever their order in the file.
// Only the first name after "import" is captured, so "import a, b" gives just a.
std::vector<std::string> python_imports(std::string_view content) {
  static const lang::Regex kImport("^" + kIndentation + R"(import\s+([a-zA-Z_][a-zA-Z0-9_\.]*))",
                                   lang::kMultiline);
  static const lang::Regex kFromImport(
      "^" + kIndentation + R"(from\s+([a-zA-Z_][a-zA-Z0-9_\.]*)\s+import)", lang::kMultiline);
  const lang::RegexSubject subject(content);
  std::vector<std::string> names;
  for (const lang::Match& match : line_statement_matches(kImport, subject, "import")) {
    names.emplace_back(match.group(1));
  }
  for (const lang::Match& match : line_statement_matches(kFromImport, subject, "from")) {
    names.emplace_back(match.group(1));
  }
  return names;
}

// Blank lines and lines starting with "#" are skipped. A name ends at the first of '>', '<', '=',
// '!', e.g. "flask==2.0" gives "flask". A line with none of them is kept whole, since
// find_first_of then yields npos.
std::vector<std::string> requirement_names(std::string_view content) {
  std::vector<std::string> names;
  for (const std::string& line : lang::text::split(lang::text::strip(content), "\n")) {
    std::string stripped = lang::text::strip(line);
    if (stripped.empty() || stripped.starts_with("#")) continue;
    // A URL's secrets go before the version cut, which could otherwise fall inside its
    // password and keep the part before it.
    stripped = without_url_secrets(stripped);
    names.push_back(stripped.substr(0, stripped.find_first_of("><=!")));
  }
  return names;
}

// Takes every key whose value is a quoted string, wherever it sits in the JSON. Keys whose values
// are objects, numbers or lists never match.
std::vector<std::string> package_manifest_names(std::string_view content) {
  static const lang::Regex kStringEntry(R"lit("([a-zA-Z0-9@\-_\/]+)"\s*:\s*"[^"]*")lit");
  std::vector<std::string> names;
  for (const lang::Match& match : kStringEntry.finditer(content)) {
    names.emplace_back(match.group(1));
  }
  return names;
}

// Reading starts after a line holding either dependency table header and stops at the next line
// starting with "[". Each line with '=' gives the text before it, trimmed and unquoted, e.g.
// `"requests" = "^2.0"` gives requests. Names starting with "#" are dropped.
std::vector<std::string> project_manifest_names(std::string_view content) {
  std::vector<std::string> names;
  bool in_dependencies = false;
  for (const std::string& line : lang::text::split(content, "\n")) {
    if (line.find("[tool.poetry.dependencies]") != std::string::npos ||
        line.find("[project.dependencies]") != std::string::npos) {
      in_dependencies = true;
      continue;
    }
    if (line.starts_with("[")) {
      if (in_dependencies) break;
      continue;
    }
    if (!in_dependencies) continue;
    const std::string entry = without_url_secrets(line);
    size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    std::string name = lang::text::strip(lang::text::strip(entry.substr(0, equals)), "\"");
    if (!name.empty() && !name.starts_with("#")) names.push_back(std::move(name));
  }
  return names;
}

// Keeps the first of each duplicate, so the order of first appearance survives.
std::vector<std::string> first_occurrences(std::vector<std::string> names) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> distinct;
  for (std::string& name : names) {
    if (seen.insert(name).second) distinct.push_back(std::move(name));
  }
  return distinct;
}

}  // namespace

// "requirements.txt" must be the whole path, while package.json and pyproject.toml need only end
// the path. Any other path gives two empty lists.
std::pair<std::vector<std::string>, std::vector<bool>> extract_dependencies(
    std::string_view content, std::string_view file_path) {
  bool python = file_path.ends_with(".py");
  // Module names and manifest keys cannot hold "://": only the two line rules can take up
  // a URL, and they leave its secrets out.
  std::vector<std::string> names;
  if (python) {
    names = python_imports(content);
  } else if (file_path == "requirements.txt") {
    names = requirement_names(content);
  } else if (file_path.ends_with("package.json")) {
    names = package_manifest_names(content);
  } else if (file_path.ends_with("pyproject.toml")) {
    names = project_manifest_names(content);
  }
  names = first_occurrences(std::move(names));
  std::vector<bool> stdlib_flags;
  for (const std::string& name : names) {
    // Only the part before the first '.' is looked up, e.g. "os.path" checks "os" and
    // "urllib.parse" checks "urllib".
    std::string_view top_level = std::string_view(name).substr(0, name.find('.'));
    stdlib_flags.push_back(python && stdlib_modules().contains(top_level));
  }
  return {std::move(names), std::move(stdlib_flags)};
}

}  // namespace kestrun::scanner::gitingest_preprocessor
