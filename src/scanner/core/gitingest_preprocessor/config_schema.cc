/*
 * Collects names from a file's content with one pattern chosen by the path's ending, taking each
 * match's first group and returning the names sorted, each once. Config files yield keys, and
 * schema files yield table, message or type names. A path with none of the listed endings gives an
 * empty list.
 */
#include "scanner/core/gitingest_preprocessor/config_schema.h"

#include <initializer_list>
#include <vector>

#include "lang/regex.h"
#include "scanner/core/gitingest_preprocessor/primitives.h"

namespace kestrun::scanner::gitingest_preprocessor {

namespace {

struct EndingRule {
  std::vector<std::string_view> endings;
  const lang::Regex& pattern;
};

// Rules and their endings are tried in order, and the first ending the path has decides, even if
// its pattern then finds nothing.
std::vector<std::string> first_groups_by_ending(std::string_view content,
                                                std::string_view file_path,
                                                std::initializer_list<EndingRule> rules) {
  for (const EndingRule& rule : rules) {
    for (std::string_view ending : rule.endings) {
      if (!file_path.ends_with(ending)) continue;
      std::vector<std::string> names;
      for (const lang::Match& match : rule.pattern.finditer(content)) {
        names.emplace_back(match.group(1));
      }
      return sorted_distinct(std::move(names));
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> extract_config_keys(std::string_view content, std::string_view file_path) {
  // The YAML and TOML/INI patterns are anchored per line, so indented keys never count. The JSON
  // pattern is not anchored, so quoted keys at any depth count, e.g. {"a": {"b": 1}} gives a and
  // b.
  static const lang::Regex kYamlKey(R"(^([a-zA-Z_][a-zA-Z0-9_]*)\s*:)", lang::kMultiline);
  static const lang::Regex kJsonKey(R"re("([a-zA-Z_][a-zA-Z0-9_]*)"\s*:)re");
  static const lang::Regex kAssignedKey(R"(^([a-zA-Z_][a-zA-Z0-9_]*)\s*=)", lang::kMultiline);
  return first_groups_by_ending(
      content, file_path,
      {{{".yaml", ".yml"}, kYamlKey}, {{".json"}, kJsonKey}, {{".toml", ".ini"}, kAssignedKey}});
}

std::vector<std::string> extract_schema_entities(std::string_view content,
                                                 std::string_view file_path) {
  // Only the table keyword ignores case. "message" and "type" must be lowercase and followed by a
  // name starting with a capital.
  static const lang::Regex kTable(R"(CREATE\s+TABLE\s+([a-zA-Z_][a-zA-Z0-9_]*))",
                                  lang::kIgnoreCase);
  static const lang::Regex kMessage(R"(message\s+([A-Z][a-zA-Z0-9_]*))");
  static const lang::Regex kType(R"(type\s+([A-Z][a-zA-Z0-9_]*))");
  return first_groups_by_ending(
      content, file_path,
      {{{".sql", ".ddl"}, kTable}, {{".proto"}, kMessage}, {{".graphql"}, kType}});
}

}  // namespace kestrun::scanner::gitingest_preprocessor
