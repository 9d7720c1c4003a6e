// The names of a call: its dotted name as written, its first string argument, the text of an
// attribute chain, and the call information with the root resolved through the imports.
#pragma once

#include <optional>
#include <string>

#include "lang/value.h"
#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner {

struct CallInfo {
  std::string full_call;
  std::string callee;
};

// The called expression as a dotted name (a root that is not a name dropped), or nullopt
// unless the called expression is a name or an attribute (a name whose id is None, too).
// Names are joined as Python code joins them: a part that is None raises its TypeError.
std::optional<std::string> get_call_name(syntax::Node call);
// The value of the first positional argument when it is a string constant.
std::optional<std::string> extract_first_string_arg(syntax::Node call);
// The dotted text of the attribute chain ending in `node` ("" for other expressions).
std::string get_full_attribute_name(syntax::Node node);
// `imports` maps a bound name to the dotted name it stands for. nullopt unless the chain's
// root is a name.
std::optional<CallInfo> extract_call_info(syntax::Node call, const lang::Dict& imports);

}  // namespace kestrun::scanner::ast_scanner
