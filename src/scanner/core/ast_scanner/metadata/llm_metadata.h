// The LLM family of the metadata pass: model and sampling parameters from the rendered keyword
// arguments, prompt facts from the first call on the record's line.
#pragma once

#include <span>

#include "lang/value.h"
#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner {

lang::Value extract_llm_metadata(std::span<const syntax::Node> line_nodes,
                                 const lang::Value& arg_data);

}  // namespace kestrun::scanner::ast_scanner
