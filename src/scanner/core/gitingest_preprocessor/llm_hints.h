// What the text of a Python file tells about the model behind it: the model's name, the
// endpoint it talks to and its provider, and the prompt files it loads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::scanner::gitingest_preprocessor {

std::optional<std::string> find_model_hint(std::string_view content);

struct LlmEndpoint {
  std::string url;  // without user name, password, query and fragment
  std::optional<std::string> provider_hint;
};
std::optional<LlmEndpoint> find_llm_endpoint(std::string_view content);

// File names given to load_prompts_md, duplicates kept; a bare call adds the default
// file name of the function's own definition.
std::vector<std::string> find_referenced_prompt_files(std::string_view content);

}  // namespace kestrun::scanner::gitingest_preprocessor
