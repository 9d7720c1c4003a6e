/*
 * Turns a scope stack into the "function" text that records carry, and derives a feature id by
 * short-hashing path, line and callee.
 */
#include "scanner/core/ast_scanner/detection/record_identity.h"

#include "lang/repr.h"
#include "scanner/core/ast_scanner/detection/prompt_hashes.h"

namespace kestrun::scanner::ast_scanner {

// Class and function names chain in stack order; only the innermost handler is shown.
std::string enclosing_context(const std::vector<std::string>& scope_stack) {
  if (scope_stack.empty()) return "<module>";
  std::string chain;
  size_t chained = 0;
  std::string_view handler;
  bool has_handler = false;
  for (const std::string& entry : scope_stack) {
    size_t colon = entry.find(':');
    std::string_view kind = std::string_view(entry).substr(0, colon);
    std::string_view name =
        colon == std::string::npos ? std::string_view() : std::string_view(entry).substr(colon + 1);
    if (kind == "handler") {
      // The name is everything after the first colon, and a later handler replaces an earlier one.
      // So ["func:main", "handler:button:Go", "handler:chat_input:Ask"] gives "main (in
      // chat_input:Ask)".
      handler = name;
      has_handler = true;
      continue;
    }
    if (chained++ > 0) chain.push_back('.');
    chain.append(name);
  }
  if (!has_handler) return chain;
  if (chained == 0) return "<handler:" + std::string(handler) + ">";
  return chain + " (in " + std::string(handler) + ")";
}

std::string generate_feature_id(std::string_view file_path, const lang::Value& line,
                                std::string_view callee) {
  std::string id_text(file_path);
  for (char& c : id_text) {
    // Normalising separators gives the same id for a file scanned with Windows paths and with "/"
    // paths.
    if (c == '\\') c = '/';
  }
  id_text += ':';
  id_text += lang::str(line);
  id_text += ':';
  id_text += callee;
  return short_hash(id_text);
}

}  // namespace kestrun::scanner::ast_scanner
