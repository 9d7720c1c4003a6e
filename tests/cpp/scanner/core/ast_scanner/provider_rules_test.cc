// The LLM provider rule (catalogue first, then the built-in table) and the HTTP endpoint rule.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scanner/core/ast_scanner/detection/http_endpoint_rule.h"
#include "scanner/core/ast_scanner/detection/llm_provider_rule.h"

namespace kestrun::scanner::ast_scanner {
namespace {

using lang::Value;

// These tests check the provider rules against call texts: the built-in provider table, the
// configuration call type, the catalogue-first path that falls back to the table, and the HTTP
// rule that names a provider from a client call's address and payload. library_of reduces a
// ProviderMatch to its library name and also checks that every match carries confidence 1.0, so
// the tables compare plain optional strings. FakeCatalogue answers lookups, counts them and has
// switches for availability and failure. arguments builds the argument record that the HTTP rule
// reads.
std::optional<std::string> library_of(const std::optional<ProviderMatch>& match) {
  if (!match) return std::nullopt;
  EXPECT_EQ(match->confidence, 1.0);
  return match->library.as_str();
}

// The answer is the library that owns the call, not the provider the text names.
// "agno.models.openai.OpenAIChat" and "ollama.chat" give "agno",
// "langchain_anthropic.ChatAnthropic" gives "langchain", and "openai.OpenAI" gives nothing.
TEST(LegacyProviderTable, TriesProvidersInPriorityOrder) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"openai.ChatCompletion.create", "openai"},
      {"agno.models.openai.OpenAIChat", "agno"},
      {"vertexai.generative_models.GenerativeModel", "vertexai"},
      {"google.generativeai.GenerativeModel", "google"},
      {"ollama.chat", "agno"},
      {"llama_index.llms.ollama.Ollama", "agno"},
      {"langchain_anthropic.ChatAnthropic", "langchain"},
      {"litellm.completion", "openai"},
      {"client.chat.completions.create", "openai"},
      {"openai.OpenAI", std::nullopt},
      {"client.messages.create", std::nullopt},
      {"requests.post", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [call, expected] : cases) {
    EXPECT_EQ(library_of(match_llm_pattern_legacy(call)), expected) << call;
    // With a null catalogue, match_llm_pattern is expected to give the same answer as the table
    // for every row.
    EXPECT_EQ(library_of(match_llm_pattern(nullptr, call)), expected) << call;
  }
}

// Only the last component counts, and its case does not matter. "Setup" is a configuration call
// and "configured" is not. Other names such as "create" give "llm.call".
TEST(LegacyProviderTable, ConfigurationMethodsByLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"configure", "llm.config"}, {"Setup", "llm.config"},
      {"create", "llm.call"},      {"google.generativeai.configure", "llm.config"},
      {"configured", "llm.call"},
  };
  for (const auto& [callee, expected] : cases) EXPECT_EQ(llm_call_type(callee), expected);
}

class FakeCatalogue : public Catalogue {
 public:
  bool available() override { return available_; }
  // Each lookup is counted before anything else. The lookup throws when fail is set, answers
  // nothing for one call text, and otherwise names openai with the current wrapper.
  std::optional<CatalogueAnswer> match(std::string_view call) override {
    ++calls;
    if (fail) throw CatalogueFailure("boom");
    if (call == "openai.ChatCompletion.create") return std::nullopt;
    return CatalogueAnswer{Value("openai"), wrapper, Value("full")};
  }
  bool available_ = true;
  bool fail = false;
  // The wrapper sent back with each answer; the test changes it between calls.
  Value wrapper;
  int calls = 0;
};

// A wrapper named in the answer gets the credit, here "langchain"; without one, the answer's own
// library "openai" does. When the catalogue answers nothing or throws, the table decides, so
// "litellm.completion" still gives "openai" and "my.custom.call" gives nothing. When the catalogue
// is unavailable it is never asked, and the call count stays the same.
TEST(CatalogueFirst, AttributesToTheWrapperAndFallsBackOtherwise) {
  FakeCatalogue catalogue;
  catalogue.wrapper = Value("langchain");
  EXPECT_EQ(library_of(match_llm_pattern(&catalogue, "langchain_openai.ChatOpenAI")), "langchain");
  catalogue.wrapper = Value("");
  EXPECT_EQ(library_of(match_llm_pattern(&catalogue, "my.custom.call")), "openai");
  // The catalogue answers nothing: the built-in table decides.
  EXPECT_EQ(library_of(match_llm_pattern(&catalogue, "openai.ChatCompletion.create")), "openai");
  catalogue.fail = true;
  EXPECT_EQ(library_of(match_llm_pattern(&catalogue, "my.custom.call")), std::nullopt);
  EXPECT_EQ(library_of(match_llm_pattern(&catalogue, "litellm.completion")), "openai");
  catalogue.available_ = false;
  int calls_before = catalogue.calls;
  EXPECT_EQ(library_of(match_llm_pattern(&catalogue, "my.custom.call")), std::nullopt);
  EXPECT_EQ(catalogue.calls, calls_before);
}

// Texts are stored as rendered source, so a string literal keeps its quote marks, and the rule is
// expected to drop them from a positional address.
Value arguments(std::vector<std::string> positional,
                std::vector<std::pair<std::string, std::string>> keywords,
                std::vector<std::string> constants = {}) {
  Value record = Value::dict();
  Value positional_list = Value::list();
  for (auto& text : positional) positional_list.append(text);
  Value keyword_map = Value::dict();
  for (auto& [key, text] : keywords) keyword_map[key] = text;
  Value constant_list = Value::list();
  for (auto& text : constants) constant_list.append(text);
  record["positional_args"] = positional_list;
  record["keyword_args"] = keyword_map;
  record["constants"] = constant_list;
  return record;
}

// Rows show what matters. "client.post" is not taken as an HTTP call. "requests.get" with a local
// address and no payload gives nothing, and a post with a payload but no address also gives
// nothing. In the urllib row the url keyword, not the positional address, is the one answered.
TEST(HttpEndpointRule, NeedsClientUrlAndEvidence) {
  struct Case {
    const char* call;
    Value args;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  // The same address gives "vllm" with a bare payload name and "openai" once the payload mentions
  // model or messages.
  const std::string chat = "https://api.openai.com/v1/chat/completions";
  const Case cases[] = {
      {"requests.get", arguments({"'http://localhost:11434/api/generate'"}, {}), std::nullopt},
      {"client.post", arguments({"'http://localhost:11434/api/generate'"}, {}), std::nullopt},
      {"requests.post", arguments({}, {{"json", "payload"}}), std::nullopt},
      // A positional address is the address itself, without its rendering's quotes.
      {"requests.post",
       arguments({"'http://localhost:11434/api/generate'"},
                 {{"json", "{'model': 'llama3', 'prompt': p}"}}),
       std::pair<std::string, std::string>{"ollama", "http://localhost:11434/api/generate"}},
      {"requests.post", arguments({}, {{"url", chat}, {"json", "payload"}}),
       std::pair<std::string, std::string>{"vllm", chat}},
      {"httpx.post", arguments({}, {{"url", chat}, {"json", "{'model': m}"}}),
       std::pair<std::string, std::string>{"openai", chat}},
      {"requests.post", arguments({}, {{"url", chat}, {"data", "'messages'"}}),
       std::pair<std::string, std::string>{"openai", chat}},
      {"requests.post",
       arguments({}, {{"url", "https://api.anthropic.com/v1/messages"}, {"model", "claude-3"}},
                 {"claude-3"}),
       std::pair<std::string, std::string>{"anthropic", "https://api.anthropic.com/v1/messages"}},
      {"requests.post", arguments({"'https://api.replicate.com/v1/x'"}, {}), std::nullopt},
      {"urllib.request.urlopen",
       arguments({"'http://other.example/v1'"}, {{"url", "http://localhost:8000/v1/completions"}}),
       std::pair<std::string, std::string>{"vllm", "http://localhost:8000/v1/completions"}},
  };
  for (const Case& c : cases) {
    auto got = match_http_llm_endpoint(c.call, c.args);
    std::optional<std::pair<std::string, std::string>> pair;
    // Only provider and url are compared, packed into a pair so that an empty result compares as
    // nullopt.
    if (got) pair = std::pair{got->provider, got->url};
    EXPECT_EQ(pair, c.expected) << c.call;
  }
}

}  // namespace
}  // namespace kestrun::scanner::ast_scanner
