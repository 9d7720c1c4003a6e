/*
 * Builds the names and ids a definition's record carries. It makes a dotted module name from a
 * path and a class path from a stack of enclosing names, then joins the two into a
 * module-qualified name. The id is a short hash over path, line and qualified name.
 */
#include "scanner/core/ast_scanner/signatures/naming.h"

#include "lang/path.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "scanner/core/ast_scanner/detection/prompt_hashes.h"

namespace kestrun::scanner::ast_scanner {

std::optional<std::string> extract_module_name(std::string_view file_path) {
  std::vector<std::string> parts = lang::path::parts(file_path);
  // Example: "pkg/sub/mod.py" gives the parts pkg, sub and mod.py. The last part is replaced by
  // its stem, so the name becomes "pkg.sub.mod".
  if (!parts.empty() && lang::path::suffix(file_path) == ".py") {
    parts.back() = lang::path::stem(file_path);
  }
  std::string name;
  bool any = false;
  for (const std::string& part : parts) {
    if (part == "." || part == "..") continue;
    if (any) name.push_back('.');
    name += part;
    any = true;
  }
  if (!any) return std::nullopt;
  return name;
}

std::optional<std::string> current_qualname(const std::vector<std::string>& qualname_stack) {
  if (qualname_stack.empty()) return std::nullopt;
  return lang::text::join(qualname_stack, ".");
}

std::string normalize_qualified_name(const std::optional<std::string>& module_name,
                                     std::string_view qualified_name) {
  // An empty module name counts as none, so the result never starts with a stray dot.
  if (!module_name || module_name->empty()) return std::string(qualified_name);
  return *module_name + "." + std::string(qualified_name);
}

std::string hash_id(std::string_view file_path, const lang::Value& lineno,
                    std::string_view qualname) {
  std::string text(file_path);
  text += ':';
  text += lang::str(lineno);
  text += ':';
  text += qualname;
  return short_hash(text);
}

}  // namespace kestrun::scanner::ast_scanner
