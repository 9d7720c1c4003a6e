// Naming, comment windows, role rules and the context failure path, on core values.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lang/hash.h"
#include "scanner/core/ast_scanner/signatures/context.h"
#include "scanner/core/ast_scanner/signatures/naming.h"
#include "scanner/core/ast_scanner/signatures/roles.h"
#include "syntax/parser.h"

namespace kestrun::scanner::ast_scanner {
namespace {

// These tests check the naming helpers, the comments read above a definition, role inference and
// the fallback when parsing fails. Module names come from path components and hash ids from the
// path as given. Comments come from a short window of lines. Roles come from rules over the whole
// source and a window below each record. extract_contexts is run with a parser that always throws.
TEST(ModuleName, FollowsThePathComponents) {
  // "." and ".." parts are dropped, and only ".py" is cut, so ".pyw" stays. A leading "/" is kept
  // as a component, and a path with nothing left gives nullopt.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"src/utils/text.py", "src.utils.text"},
      {"../pkg/mod.py", "pkg.mod"},
      {"pkg/tool.pyw", "pkg.tool.pyw"},
      {"/home/u/app/x.py", "/.home.u.app.x"},
      {"./a/./b.py", "a.b"},
      {"", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(extract_module_name(path), expected) << path;
}

// Unlike generate_feature_id, the backslash stays in the hashed text. A missing or empty module
// leaves the name as it is.
TEST(HashId, UsesThePathAsGiven) {
  EXPECT_EQ(hash_id("app\\agent.py", 12, "Agent.run"),
            lang::sha256_hex("app\\agent.py:12:Agent.run").substr(0, 16));
  EXPECT_EQ(normalize_qualified_name(std::nullopt, "A.b"), "A.b");
  EXPECT_EQ(normalize_qualified_name(std::string(), "A.b"), "A.b");
  EXPECT_EQ(normalize_qualified_name(std::string("p.m"), "A.b"), "p.m.A.b");
}

lang::Value texts(std::vector<std::string> items) {
  lang::Value out = lang::Value::list();
  for (std::string& item : items) out.append(std::move(item));
  return out;
}

TEST(CommentsBefore, SeesTheDefinitionLineAndThreeAbove) {
  std::vector<std::string_view> lines = {"x",  "# six",        "## words  ", "",
                                         "@d", "def f(): ...", "#",          "# # w"};
  EXPECT_EQ(extract_comments_before(lines, 6), texts({"words"}));
  EXPECT_EQ(extract_comments_before(lines, 8), texts({"# w"}));
  EXPECT_EQ(extract_comments_before(lines, 20), texts({}));
}

lang::Value record(const char* name, const char* kind, int64_t line = 1) {
  lang::Value out = lang::Value::dict();
  out.as_dict().set("name", name);
  out.as_dict().set("symbol_kind", kind);
  out.as_dict().set("line", line);
  return out;
}

// The "Agent(" call lies 101 lines below a, outside its window, but is still in reach of b, so
// only b is an agent; the class c stays "other". In the graph source, add_edge makes the method a
// workflow but not the class.
TEST(RoleInference, FileWideRulesAndTheBodyWindow) {
  std::string source = "def a(): ...\n" + std::string(100, '\n') + "Agent(\n";
  RoleInference roles(source);
  EXPECT_EQ(roles.infer(record("a", "function")), "other");
  EXPECT_EQ(roles.infer(record("b", "function", 2)), "agent");
  EXPECT_EQ(roles.infer(record("c", "class", 2)), "other");
  std::string graph = "g.add_edge(a, b)\n";
  RoleInference graph_roles(graph);
  EXPECT_EQ(graph_roles.infer(record("f", "method")), "workflow");
  EXPECT_EQ(graph_roles.infer(record("K", "class")), "other");
}

class FailingParser : public syntax::Parser {
 public:
  syntax::Tree parse(std::string_view, std::string_view) override {
    throw syntax::ParseError(syntax::ParseError::Kind::Syntax, "invalid syntax (x.py, line 1)",
                             nullptr);
  }
};

TEST(ExtractContext, ParseFailureGivesTheSignaturesBack) {
  FailingParser parser;
  syntax::set_parser(&parser);
  lang::Value signatures = lang::Value::list();
  signatures.append(record("f", "function"));
  lang::Value result = extract_contexts("x.py", signatures, "def f(:\n");
  syntax::set_parser(nullptr);
  // The very same list object is expected back, not an equal copy.
  EXPECT_EQ(result.identity(), signatures.identity());
}

}  // namespace
}  // namespace kestrun::scanner::ast_scanner
