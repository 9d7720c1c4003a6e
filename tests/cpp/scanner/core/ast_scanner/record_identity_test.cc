// Record placement text, feature ids and the prompt hash triple.
#include "scanner/core/ast_scanner/detection/record_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/hash.h"
#include "scanner/core/ast_scanner/detection/prompt_hashes.h"

namespace kestrun::scanner::ast_scanner {
namespace {

// These tests check the text that places a record, its feature id and the three prompt hashes.
// enclosing_context turns a stack of "class:", "func:" and "handler:" entries into one label.
// generate_feature_id hashes path, line and name. prompt_hashes combines normalisation and
// placeholder templating with 16-digit SHA-256 hex prefixes.
TEST(EnclosingContext, ChainsNamesAndShowsTheInnermostHandler) {
  // Class and function names join with dots. The innermost handler is added as "(in kind:label)",
  // or is shown alone in angle brackets when there is no name on the stack. Everything after
  // "handler:" is kept, colons included.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "<module>"},
      {{"class:Agent", "func:run"}, "Agent.run"},
      {{"class:Outer", "class:Inner", "func:m"}, "Outer.Inner.m"},
      {{"handler:button:Go"}, "<handler:button:Go>"},
      {{"func:main", "handler:button:Go"}, "main (in button:Go)"},
      {{"handler:button:Go", "func:cb"}, "cb (in button:Go)"},
      {{"class:App", "handler:chat_input:handler", "func:reply"},
       "App.reply (in chat_input:handler)"},
      {{"handler:button:A", "handler:text_input:Name"}, "<handler:text_input:Name>"},
      {{"func:main", "handler:button:A", "handler:selectbox:Pick"}, "main (in selectbox:Pick)"},
      {{"handler:button:Step:_1"}, "<handler:button:Step:_1>"},
  };
  for (const auto& [stack, expected] : cases) EXPECT_EQ(enclosing_context(stack), expected);
}

// Backslashes become forward slashes before "path:line:name" is hashed. A leading "./" is kept, so
// that spelling gives a different id.
TEST(FeatureId, HashesPathLineAndNameWithForwardSlashes) {
  std::string id = generate_feature_id("src\\app.py", 12, "create");
  EXPECT_EQ(id, lang::sha256_hex("src/app.py:12:create").substr(0, 16));
  EXPECT_EQ(id, generate_feature_id("src/app.py", 12, "create"));
  EXPECT_NE(id, generate_feature_id("./src/app.py", 12, "create"));
}

// Letters are lower-cased, each run of white space becomes one space and trailing marks are
// dropped, but a leading space stays: "  Hello,\tWorld!! " gives " hello, world".
TEST(PromptHashes, NormalisesCaseSpaceAndTrailingMarks) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Hello,\tWorld!! ", " hello, world"},
      {"Wait...", "wait"},
      {"?!", ""},
      // Every one of the interpreter's white-space kinds collapses, U+001C and U+0085 included.
      {"a\x1c\xc2\x85\xe3\x80\x80"
       "b\xe2\x80\xa8\r\nc",
       "a b c"},
      // U+180E is not white space to the interpreter.
      {"a\xe1\xa0\x8e"
       "b",
       "a\xe1\xa0\x8e"
       "b"},
      // Final sigma and U+0130 (which lower-cases to two code points).
      {"\xce\x9f\xce\xa3 \xce\x9f\xce\xa3\xce\x9f\xce\xa3",
       "\xce\xbf\xcf\x82 \xce\xbf\xcf\x83\xce\xbf\xcf\x82"},
      {"\xc4\xb0stanbul:", "i\xcc\x87stanbul"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_prompt_text(text), expected);
}

// "{{x}}" gives "{VAR}}", so the replaced span runs from the first brace to the first closing one.
// Empty braces, "%(n)d", a "%(a)" with no s and a bare "$x" are left as they are.
TEST(PromptHashes, ReplacesPlaceholdersInOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"Hi {name}, ${user} and %(item)s", "Hi {VAR}, {VAR} and {VAR}"},
      {"{} and %(n)d", "{} and %(n)d"},
      {"{{x}}", "{VAR}}"},
      {"{a\nb}", "{VAR}"},
      {"{ {", "{ {"},
      {"%(a) %(b)s", "%(a) {VAR}"},
      {"$x {y", "$x {y"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(template_prompt_text(text), expected);
}

// The template hash is taken over the raw text with its placeholders replaced, not over the
// normalised text, so "Say {VAR}!" keeps its capital and its mark.
TEST(PromptHashes, HashesAllThreeForms) {
  PromptHashes hashes = prompt_hashes("Say {x}!");
  EXPECT_EQ(hashes.normalized_text, "say {x}");
  EXPECT_EQ(hashes.raw_hash, lang::sha256_hex("Say {x}!").substr(0, 16));
  EXPECT_EQ(hashes.normalized_hash, lang::sha256_hex("say {x}").substr(0, 16));
  EXPECT_EQ(hashes.template_normalized_hash, lang::sha256_hex("Say {VAR}!").substr(0, 16));
  // A lone surrogate is hashed in its three-byte form instead of failing.
  EXPECT_EQ(prompt_hashes("a\xed\xa0\x80").raw_hash,
            lang::sha256_hex("a\xed\xa0\x80").substr(0, 16));
}

}  // namespace
}  // namespace kestrun::scanner::ast_scanner
