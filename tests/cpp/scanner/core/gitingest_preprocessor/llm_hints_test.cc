#include "scanner/core/gitingest_preprocessor/llm_hints.h"

#include <gtest/gtest.h>

namespace kestrun::scanner::gitingest_preprocessor {
namespace {

TEST(ModelHint, SettingsAssignmentWinsOverModelKey) {
  struct Case {
    const char* content;
    std::optional<std::string> model;
  };
  const Case cases[] = {
      {"cfg = {'model': 'm-2'}\nSettings.llm = OpenAI(model=\"m-1\")\n", "m-1"},
      {"cfg = {\"model\" : \"m-2\"}\n", "m-2"},
      {"Settings . llm=OpenAI( model = 'gpt-4o-mini')", "gpt-4o-mini"},
      {"model = 'not a key'\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_model_hint(c.content), c.model) << c.content;
}

TEST(LlmEndpoint, PatternOrderDecidesAndProviderFollowsHost) {
  struct Case {
    const char* content;
    std::optional<std::string> url;
    std::optional<std::string> provider;
  };
  const Case cases[] = {
      {"u = 'http://localhost:11434/api/generate'", "http://localhost:11434/api/generate",
       "ollama"},
      // A later "api" address beats an earlier ".com" one.
      {"a = 'https://example.com/x'\nb = \"https://host.test/api/v1\"", "https://host.test/api/v1",
       std::nullopt},
      {"URL = 'https://api.openai.com/v1/chat'", "https://api.openai.com/v1/chat", "openai"},
      {"URL = 'https://docs.anthropic.com/en'", "https://docs.anthropic.com/en", "anthropic"},
      {"h = 'http://127.0.0.1:11434/api'", "http://127.0.0.1:11434/api", "ollama"},
      {"h = 'http://127.0.0.1:8000/chat'", std::nullopt, std::nullopt},
      {"no address here", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<LlmEndpoint> found = find_llm_endpoint(c.content);
    ASSERT_EQ(found.has_value(), c.url.has_value()) << c.content;
    if (!found) continue;
    EXPECT_EQ(found->url, *c.url) << c.content;
    EXPECT_EQ(found->provider_hint, c.provider) << c.content;
  }
}

TEST(LlmEndpoint, CredentialsQueryAndFragmentNeverLeaveTheFile) {
  std::optional<LlmEndpoint> found = find_llm_endpoint(
      "BASE = 'https://bob:s3cret@api.openai.com:8443/v1/chat?api_key=sk-123#frag'");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->url, "https://api.openai.com:8443/v1/chat");
  EXPECT_EQ(found->provider_hint, "openai");

  // A provider name that appears only in the dropped query gives no hint.
  found = find_llm_endpoint("u = 'https://proxy.example.com/api?upstream=openai.com'");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->url, "https://proxy.example.com/api");
  EXPECT_EQ(found->provider_hint, std::nullopt);
}

TEST(ReferencedPromptFiles, NamedCallsThenDefaultOfBareCall) {
  struct Case {
    const char* content;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"load_prompts_md('a.md')\nload_prompts_md( \"a.md\" )\n", {"a.md", "a.md"}},
      {"def load_prompts_md(path, name='b.md'):\n    pass\nx = load_prompts_md()\n"
       "y = load_prompts_md('c.md')\n",
       {"c.md", "b.md"}},
      {"x = load_prompts_md()\n", {}},
      {"def load_prompts_md(name='b.md'):\n    pass\n", {}},  // no bare call
  };
  for (const Case& c : cases) EXPECT_EQ(find_referenced_prompt_files(c.content), c.files);
}

}  // namespace
}  // namespace kestrun::scanner::gitingest_preprocessor
