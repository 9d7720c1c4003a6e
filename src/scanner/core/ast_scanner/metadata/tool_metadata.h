// The tool family of the metadata pass: where a tool sends its requests, whether it is given
// credentials (noted, never copied), its time-out and its retry count.
#pragma once

#include "lang/value.h"

namespace kestrun::scanner::ast_scanner {

lang::Value extract_tool_metadata(const lang::Value& arg_data);

}  // namespace kestrun::scanner::ast_scanner
