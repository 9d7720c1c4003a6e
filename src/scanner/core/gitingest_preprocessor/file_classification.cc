/*
 * Assigns a path one of eight type labels through ordered tests on the lowercased path and its
 * last component, where the first test that holds decides. Substring tests look at the whole path,
 * so a directory name can decide the label, while dependency manifests are matched by exact
 * last-component name.
 */
#include "scanner/core/gitingest_preprocessor/file_classification.h"

#include <initializer_list>

#include "lang/text.h"

namespace kestrun::scanner::gitingest_preprocessor {

namespace {

// The last component; "/" and "\" both separate, trailing separators are ignored.
std::string_view final_component(std::string_view path) {
  // Trailing separators are cut first, e.g. "dir/sub/" gives "sub" and "a\\b.txt" gives "b.txt". A
  // path of only separators gives an empty name.
  size_t end = path.find_last_not_of("/\\");
  if (end == std::string_view::npos) return {};
  path = path.substr(0, end + 1);
  size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> endings) {
  for (std::string_view ending : endings) {
    if (text.ends_with(ending)) return true;
  }
  return false;
}

bool equals_any(std::string_view text, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (text == name) return true;
  }
  return false;
}

}  // namespace

// Order matters: "readme.md" wins outright, then any "prompt"/"template"/"rubric" anywhere, so
// "prompts/config.yaml" is a prompt_file. Manifest names come before extensions, so "package.json"
// is a dependency_file, not a config_file. License-style words come after extensions, so
// "license.json" is a config_file.
std::string classify_file_type(std::string_view file_path) {
  std::string path = lang::text::lower(file_path);
  std::string name = lang::text::lower(final_component(file_path));
  if (name == "readme.md") return "compliance_file";
  if (contains_any(path, {"prompt", "template", "rubric"})) return "prompt_file";
  if (equals_any(
          name, {"requirements.txt", "pyproject.toml", "package.json", "pipfile", "poetry.lock"})) {
    return "dependency_file";
  }
  if (ends_with_any(path, {".yaml", ".yml", ".json", ".toml", ".ini"})) return "config_file";
  if (ends_with_any(path, {".sql", ".ddl", ".proto", ".graphql"})) return "schema_file";
  if (contains_any(path, {"license", "policy", "model_card", "governance"})) {
    return "compliance_file";
  }
  // Fallbacks by extension alone. Anything unmatched is "other_file".
  if (path.ends_with(".py")) return "python_file";
  if (ends_with_any(path, {".md", ".txt", ".rst"})) return "text_file";
  return "other_file";
}

}  // namespace kestrun::scanner::gitingest_preprocessor
