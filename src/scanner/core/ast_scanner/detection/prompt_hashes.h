// The prompt hash triple: how one prompt text is recognised wherever it appears.
#pragma once

#include <string>
#include <string_view>

#include "scanner/core/prompt_text.h"

namespace kestrun::scanner::ast_scanner {

struct PromptHashes {
  std::string normalized_text;
  std::string raw_hash;
  std::string normalized_hash;
  std::string template_normalized_hash;
};

// The first 16 hexadecimal digits of the SHA-256 of the text's UTF-8 bytes (lone surrogates
// hashed in their three-byte form).
std::string short_hash(std::string_view text);
PromptHashes prompt_hashes(std::string_view text);

}  // namespace kestrun::scanner::ast_scanner
