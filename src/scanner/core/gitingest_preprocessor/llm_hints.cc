/*
 * Pulls hints out of Python source text with fixed regex searches: a model name, an LLM endpoint
 * URL with a provider guess, and the prompt file names passed to load_prompts_md. Each search
 * keeps only group 1 of the leftmost match of a pattern. The patterns are compiled once, as
 * function-local statics.
 */
#include "scanner/core/gitingest_preprocessor/llm_hints.h"

#include <array>

#include "lang/regex.h"
#include "lang/text.h"
#include "scanner/core/gitingest_preprocessor/url_secrets.h"

namespace kestrun::scanner::gitingest_preprocessor {

namespace {

using lang::Regex;

// Returns group 1 of the leftmost match, or nullopt when nothing matches; every pattern passed
// here has one capture group.
std::optional<std::string> first_group(const Regex& pattern, std::string_view content) {
  auto match = pattern.search(content);
  if (!match) return std::nullopt;
  return std::string(match->group(1));
}

std::optional<std::string> provider_of(std::string_view url) {
  if (lang::text::contains(url, ":11434")) return "ollama";
  if (lang::text::contains(url, "openai.com")) return "openai";
  if (lang::text::contains(url, "anthropic.com")) return "anthropic";
  return std::nullopt;
}

}  // namespace

// Pattern order decides, not position: the Settings.llm = OpenAI(model=...) form wins over a
// "model": "..." key even when the key comes earlier in the text.
std::optional<std::string> find_model_hint(std::string_view content) {
  static const Regex settings_llm(
      R"(Settings\s*\.\s*llm\s*=\s*OpenAI\s*\(\s*model\s*=\s*["\']([\w\-]+)["\'])");
  static const Regex model_key(R"(["\']model["\']\s*:\s*["\']([^"\']+)["\'])");
  if (auto model = first_group(settings_llm, content)) return model;
  return first_group(model_key, content);
}

std::optional<LlmEndpoint> find_llm_endpoint(std::string_view content) {
  // The order of the patterns decides, not the position in the text.
  static const std::array<Regex, 3> endpoint_patterns = {
      Regex(R"((https?://localhost:\d+[^\s"\']*))"),
      Regex(R"((https?://[^\s"\']*api[^\s"\']*))"),
      Regex(R"((https?://[^\s"\']+\.(?:com|org|net|ai)[^\s"\']*))"),
  };
  for (const Regex& pattern : endpoint_patterns) {
    if (auto found = first_group(pattern, content)) {
      std::string url = without_url_secrets(*found);
      // The provider is guessed from the URL after secrets are stripped.
      std::optional<std::string> provider = provider_of(url);
      return LlmEndpoint{std::move(url), std::move(provider)};
    }
  }
  return std::nullopt;
}

std::vector<std::string> find_referenced_prompt_files(std::string_view content) {
  static const Regex named_call(R"(load_prompts_md\s*\(\s*["\']([^"\']+)["\']\s*\))");
  static const Regex bare_call(R"(load_prompts_md\s*\(\s*\))");
  static const Regex default_name(R"(def\s+load_prompts_md\s*\([^)]*=\s*["\']([^"\']+)["\'])");
  std::vector<std::string> references;
  for (const lang::Match& match : named_call.finditer(content)) {
    references.emplace_back(match.group(1));
  }
  // However many bare calls there are, the default name from the first matching def is added once,
  // after every named call.
  if (bare_call.search(content)) {
    if (auto name = first_group(default_name, content)) references.push_back(std::move(*name));
  }
  return references;
}

}  // namespace kestrun::scanner::gitingest_preprocessor
