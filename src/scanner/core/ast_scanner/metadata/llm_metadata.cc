#include "scanner/core/ast_scanner/metadata/llm_metadata.h"

#include "lang/repr.h"
#include "scanner/core/ast_scanner/metadata/keyword_values.h"
#include "scanner/core/ast_scanner/metadata/prompt_metadata.h"

namespace kestrun::scanner::ast_scanner {

lang::Value extract_llm_metadata(std::span<const syntax::Node> line_nodes,
                                 const lang::Value& arg_data) {
  lang::Value out = lang::Value::dict();
  lang::Dict& metadata = out.as_dict();
  const lang::Dict& kwargs = keyword_args_of(arg_data);
  if (const lang::Value* model = kwargs.find("model")) {
    std::string text = lang::str(*model);
    if (is_copyable(text)) metadata.set("model", strip_quotes(text));
  }
  for (const char* key : {"temperature", "top_p"}) {
    const lang::Value* value = kwargs.find(key);
    if (!value) continue;
    if (auto number = to_float(*value)) metadata.set(key, *number);
  }
  if (const lang::Value* value = kwargs.find("max_tokens")) {
    if (auto number = to_int(*value)) metadata.set("max_tokens", *number);
  }
  for (syntax::Node node : line_nodes) {
    if (!node.is(syntax::Kind::Call)) continue;
    lang::Value prompt = extract_prompt_metadata(node);
    for (const auto& entry : prompt.as_dict()) metadata.set(entry.key, entry.value);
    break;
  }
  return out;
}

}  // namespace kestrun::scanner::ast_scanner
