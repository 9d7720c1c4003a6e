// The retriever family of the metadata pass: the index a retrieval call names, its result
// count and embedding model, and the shape of a vector-store schema on or near its line.
#pragma once

#include <cstdint>
#include <span>

#include "lang/value.h"
#include "scanner/core/ast_scanner/metadata/source_window.h"
#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner {

// The embedding model and schema facts of the line, which every retriever record on it shares.
lang::Value retriever_line_facts(int64_t line, std::span<const syntax::Node> line_nodes,
                                 const SourceLines& source);
lang::Value extract_retriever_metadata(const lang::Value& arg_data, const lang::Value& line_facts);

lang::Value extract_retriever_metadata(int64_t line, std::span<const syntax::Node> line_nodes,
                                       const lang::Value& arg_data, const SourceLines& source);

// schema_fields, vectorstore_schema_hash and schema_variable, each when found.
lang::Value extract_vectorstore_schema(int64_t line, std::span<const syntax::Node> line_nodes,
                                       const SourceLines& source);

}  // namespace kestrun::scanner::ast_scanner
