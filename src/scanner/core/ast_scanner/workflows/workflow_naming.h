// The name of a workflow: ordered rules over its collapsed role sequence and keywords of the
// function or class that holds it.
#pragma once

#include <string>

#include "lang/value.h"

namespace kestrun::scanner::ast_scanner::workflows {

// `roles` holds role texts (other elements only fail the last rule, which joins them);
// `context_name` must be text (AttributeError otherwise, as its lower() would raise).
std::string classify_workflow(const lang::List& roles, const lang::Value& context_name);

}  // namespace kestrun::scanner::ast_scanner::workflows
