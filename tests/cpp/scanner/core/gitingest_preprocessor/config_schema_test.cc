#include "scanner/core/gitingest_preprocessor/config_schema.h"

#include <gtest/gtest.h>

namespace kestrun::scanner::gitingest_preprocessor {
namespace {

using Names = std::vector<std::string>;

struct Case {
  const char* path;
  const char* content;
  Names expected;
};

TEST(ExtractConfigKeys, LinePatternChosenByTheExactEnding) {
  for (const Case& c : std::vector<Case>{
           {"app.yaml", "name: x\n  nested: 1\nmy-key: 2\n_private : 3\n", {"_private", "name"}},
           {"app.yml", "b: 1\na: 2\n", {"a", "b"}},
           {"APP.YAML", "name: x\n", {}},
           {"cfg.json",
            "{\"outer\": {\"inner\": 1}, \"list\": [\"a\", \"b\"], \"outer\" : 2, "
            "\"a-b\": 1, \"$ref\": 2, 'single': 3}",
            {"inner", "list", "outer"}},
           {"pyproject.toml",
            "[a]\nport = 1\n[b]\nport = 1\nname = 2\n  indented = 3\na.b = 4\n",
            {"name", "port"}},
           {"setup.ini", "[s]\nkey = 1\nother: 2\n", {"key"}},
           {"notes.txt", "name: x\n", {}},
       }) {
    EXPECT_EQ(extract_config_keys(c.content, c.path), c.expected) << c.path;
  }
}

TEST(ExtractSchemaEntities, NamesAfterTheKeywordOfEachFormat) {
  for (const Case& c : std::vector<Case>{
           {"db.sql",
            "create table Users (id int);\nCREATE TABLE IF NOT EXISTS users;",
            {"IF", "Users"}},
           {"db.ddl",
            "CREATE TABLE public.users (id int); CREATE TABLE \"quoted\" ();",
            {"public"}},
           {"DB.SQL", "CREATE TABLE t ();", {}},
           {"api.proto",
            "message Order {\n  message Item {}\n}\nmessage order {}\nenum Kind {}",
            {"Item", "Order"}},
           {"schema.graphql",
            "type Query {}\nextend type User {}\ninput Filter {}\nsubtype Zed",
            {"Query", "User", "Zed"}},
           {"schema.txt", "type Query {}", {}},
       }) {
    EXPECT_EQ(extract_schema_entities(c.content, c.path), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace kestrun::scanner::gitingest_preprocessor
