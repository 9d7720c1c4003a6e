/*
 * Builds LLM-call metadata: model, temperature, top_p and max_tokens from the keyword arguments,
 * converted as the interpreter converts them, then the line's prompt facts copied in last. The
 * two-argument overload computes those facts directly, while the metadata pass caches them per
 * line.
 */
#include "scanner/core/ast_scanner/metadata/llm_metadata.h"

#include "lang/repr.h"
#include "scanner/core/ast_scanner/metadata/keyword_values.h"
#include "scanner/core/ast_scanner/metadata/line_facts.h"
#include "scanner/core/ast_scanner/metadata/prompt_metadata.h"

namespace kestrun::scanner::ast_scanner {

lang::Value llm_line_facts(std::span<const syntax::Node> line_nodes) {
  for (syntax::Node node : line_nodes) {
    // Only the first call in the line's node order is read; later calls on the same line add
    // nothing.
    if (node.is(syntax::Kind::Call)) return extract_prompt_metadata(node);
  }
  return lang::Value::dict();
}

lang::Value extract_llm_metadata(const lang::Value& arg_data, const lang::Value& line_facts) {
  lang::Value out = lang::Value::dict();
  lang::Dict& metadata = out.as_dict();
  const lang::Dict& kwargs = keyword_args_of(arg_data);
  if (const lang::Value* model = kwargs.find("model")) {
    std::string text = lang::str(*model);
    // The length check applies to the str() text before its quotes are stripped.
    if (is_copyable(text)) metadata.set("model", strip_quotes(text));
  }
  for (const char* key : {"temperature", "top_p"}) {
    const lang::Value* value = kwargs.find(key);
    if (!value) continue;
    // A value that float() rejects is left out rather than failing the record.
    if (auto number = to_float(*value)) metadata.set(key, *number);
  }
  if (const lang::Value* value = kwargs.find("max_tokens")) {
    if (auto number = to_int(*value)) metadata.set("max_tokens", *number);
  }
  set_line_facts(metadata, line_facts.as_dict());
  return out;
}

lang::Value extract_llm_metadata(std::span<const syntax::Node> line_nodes,
                                 const lang::Value& arg_data) {
  return extract_llm_metadata(arg_data, llm_line_facts(line_nodes));
}

}  // namespace kestrun::scanner::ast_scanner
