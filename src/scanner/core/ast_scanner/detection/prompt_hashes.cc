/*
 * Builds the hash triple for one prompt text: the raw, normalized and template forms each become a
 * 16-digit short hash, and the normalized text is kept too.
 */
#include "scanner/core/ast_scanner/detection/prompt_hashes.h"

#include "lang/hash.h"

namespace kestrun::scanner::ast_scanner {

std::string short_hash(std::string_view text) { return lang::sha256_hex(text).substr(0, 16); }

PromptHashes prompt_hashes(std::string_view text) {
  PromptHashes hashes;
  hashes.normalized_text = normalize_prompt_text(text);
  hashes.raw_hash = short_hash(text);
  hashes.normalized_hash = short_hash(hashes.normalized_text);
  hashes.template_normalized_hash = short_hash(template_prompt_text(text));
  return hashes;
}

}  // namespace kestrun::scanner::ast_scanner
