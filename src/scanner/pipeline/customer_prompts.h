// Stage 2 of the local pipeline: the prompt definitions of the source-analysis output, once per
// prompt hash, written as customer_prompts.json.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrun::scanner::pipeline {

inline constexpr std::string_view kCustomerPromptsFile = "customer_prompts.json";

// The path of the written document, or nullopt after the always-printed error line; never
// throws an ordinary error.
std::optional<std::string> extract_customer_prompts(std::string_view ast_file,
                                                    std::string_view output_dir,
                                                    bool verbose = false);

}  // namespace kestrun::scanner::pipeline
