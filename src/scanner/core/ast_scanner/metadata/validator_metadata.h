// The validator family of the metadata pass: the rubric terms around a judging call, the rubric
// prompt assigned nearby or passed on the line, the pass threshold and a grading scale.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "lang/value.h"
#include "scanner/core/ast_scanner/metadata/source_window.h"
#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner {

// Whether a callee's name says it judges, checks or scores something.
bool is_validator_function(std::string_view func_name);

// What the metadata of every validator record on one line shares: the rubric keys and terms
// (before the record's own threshold) and the grading scheme (after it).
struct ValidatorLineFacts {
  lang::Value leading;
  std::optional<lang::Value> grading_scheme;
};
ValidatorLineFacts validator_line_facts(int64_t line, std::span<const syntax::Node> line_nodes,
                                        const SourceLines& source);
lang::Value extract_validator_metadata(const lang::Value& arg_data,
                                       const ValidatorLineFacts& line_facts);

lang::Value extract_validator_metadata(int64_t line, std::span<const syntax::Node> line_nodes,
                                       const lang::Value& arg_data, const SourceLines& source);

// rubric_prompt_variable, rubric_prompt_hash, rubric_prompt_pattern and rubric_prompt_content
// of a rubric text assigned within 20 lines of `line`, each when found.
lang::Value extract_rubric_prompt_variables(int64_t line, const SourceLines& source);

}  // namespace kestrun::scanner::ast_scanner
