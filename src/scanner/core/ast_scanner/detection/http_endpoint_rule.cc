/*
 * Detects raw HTTP calls to LLM services. The call name must contain a known client name, then the
 * URL is taken from the rendered arguments. Provider rows are tried in order; the first row whose
 * URL fragment matches wins if there is LLM evidence or the provider is local.
 */
#include "scanner/core/ast_scanner/detection/http_endpoint_rule.h"

#include "lang/text.h"
#include "scanner/core/ast_scanner/detection/call_arguments.h"
#include "scanner/core/ast_scanner/detection/tables.h"
#include "scanner/core/ast_scanner/logger.h"

namespace kestrun::scanner::ast_scanner {

namespace {

// These are substrings matched against the lower-cased call text, so any dotted name containing
// "requests.post" counts.
constexpr std::string_view kHttpClients[] = {"requests.post", "httpx.post", "urllib.request",
                                             "http.client"};

struct EndpointRow {
  std::string_view provider;
  Names fragments;
};

constexpr std::string_view kOllamaUrls[] = {"localhost:11434", "ollama", "/api/generate",
                                            "/api/chat"};
constexpr std::string_view kOpenAiUrls[] = {"api.openai.com", "/v1/completions",
                                            "/v1/chat/completions"};
constexpr std::string_view kAnthropicUrls[] = {"api.anthropic.com", "/v1/messages"};
constexpr std::string_view kTogetherUrls[] = {"api.together.xyz", "/inference"};
constexpr std::string_view kReplicateUrls[] = {"api.replicate.com"};
constexpr std::string_view kHuggingFaceUrls[] = {"api-inference.huggingface.co"};
constexpr std::string_view kVllmUrls[] = {"/v1/completions", "/v1/chat/completions", "/generate"};
constexpr std::string_view kLocalUrls[] = {"localhost", "127.0.0.1", "http://0.0.0.0"};

constexpr EndpointRow kEndpointRows[] = {
    {"ollama", kOllamaUrls},     {"openai", kOpenAiUrls},       {"anthropic", kAnthropicUrls},
    {"together", kTogetherUrls}, {"replicate", kReplicateUrls}, {"huggingface", kHuggingFaceUrls},
    {"vllm", kVllmUrls},         {"local_llm", kLocalUrls},
};

constexpr std::string_view kPayloadWords[] = {"model",       "prompt",     "messages",
                                              "temperature", "max_tokens", "completion"};
constexpr std::string_view kModelNames[] = {"gpt", "claude", "mistral", "llama", "gemini", "palm"};
constexpr std::string_view kLocalProviders[] = {"ollama", "vllm", "local_llm"};

bool mentions_any(std::string_view text, Names words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// The result is null unless the map is a dict and the entry is a string.
const lang::Value* text_entry(const lang::Value& map, std::string_view key) {
  if (!map.is_dict()) return nullptr;
  const lang::Value* value = map.get(key);
  return value != nullptr && value->is_str() ? value : nullptr;
}

// The URL: the first positional argument as the address itself (the literal's text, not its
// rendering), replaced by the url= keyword when there is one.
std::string find_url(const lang::Value& arguments) {
  std::string url;
  const lang::Value* positional = arguments.get("positional_args");
  if (positional != nullptr && positional->is_list() && !positional->as_list().empty() &&
      positional->as_list().front().is_str()) {
    url = literal_text(positional->as_list().front().as_str());
  }
  const lang::Value* keywords = arguments.get("keyword_args");
  if (keywords != nullptr) {
    // A string url= keyword overrides the positional URL.
    if (const lang::Value* keyword_url = text_entry(*keywords, "url")) url = keyword_url->as_str();
  }
  return url;
}

bool has_llm_payload(const lang::Value& arguments) {
  const lang::Value* keywords = arguments.get("keyword_args");
  if (keywords == nullptr) return false;
  const lang::Value* payload = text_entry(*keywords, "json");
  // data is consulted only when json is absent or not a string. The payload is lower-cased, so
  // "{'Model': ...}" counts.
  if (payload == nullptr) payload = text_entry(*keywords, "data");
  return payload != nullptr && mentions_any(lang::text::lower(payload->as_str()), kPayloadWords);
}

bool has_model_constant(const lang::Value& arguments) {
  const lang::Value* constants = arguments.get("constants");
  if (constants == nullptr || !constants->is_list()) return false;
  for (const lang::Value& constant : constants->as_list()) {
    // For example, a constant "GPT-4" lower-cases to "gpt-4", which contains "gpt".
    if (constant.is_str() && mentions_any(lang::text::lower(constant.as_str()), kModelNames)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_http_client_call(const CallText& call) { return mentions_any(call.lower, kHttpClients); }

std::optional<HttpEndpointMatch> match_http_llm_endpoint(std::string_view call_string,
                                                         const lang::Value& arguments) {
  // The temporary CallText lives until the full expression ends, so it outlives the call that
  // reads it.
  return match_http_llm_endpoint(CallText(call_string), arguments);
}

// A row whose URL fragments match but whose evidence fails does not end the search: a later row
// (vllm, local_llm) may still claim the URL.
std::optional<HttpEndpointMatch> match_http_llm_endpoint(const CallText& call,
                                                         const lang::Value& arguments) {
  // The check is repeated so that callers of either overload need not test first.
  if (!is_http_client_call(call)) return std::nullopt;
  const std::string url = find_url(arguments);
  // A call with no URL, or with an empty string literal, matches no row.
  if (url.empty()) return std::nullopt;
  const std::string url_lower = lang::text::lower(url);
  for (const EndpointRow& row : kEndpointRows) {
    if (!mentions_any(url_lower, row.fragments)) continue;
    // Local servers (ollama, vllm, local_llm) need no payload or model evidence. Hosted interfaces
    // need one of the two.
    if (!has_llm_payload(arguments) && !has_model_constant(arguments) &&
        !contains_name(kLocalProviders, row.provider)) {
      continue;
    }
    module_logger().lazy(host::LogLevel::Debug, [&] {
      return "Matched HTTP LLM endpoint pattern '" + std::string(row.provider) + "' in URL '" +
             url + "'";
    });
    return HttpEndpointMatch{std::string(row.provider), url};
  }
  return std::nullopt;
}

}  // namespace kestrun::scanner::ast_scanner
