// The LLM family of the metadata pass: model and sampling parameters from the rendered keyword
// arguments, prompt facts from the first call on the record's line.
#pragma once

#include <span>

#include "lang/value.h"
#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner {

// The prompt facts of the first call on the line, which every LLM record on it shares.
lang::Value llm_line_facts(std::span<const syntax::Node> line_nodes);
lang::Value extract_llm_metadata(const lang::Value& arg_data, const lang::Value& line_facts);

lang::Value extract_llm_metadata(std::span<const syntax::Node> line_nodes,
                                 const lang::Value& arg_data);

}  // namespace kestrun::scanner::ast_scanner
