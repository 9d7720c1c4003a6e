// The role of an arbitrary called method, inferred from its name alone.
#pragma once

#include <optional>
#include <string_view>

namespace kestrun::scanner::ast_scanner {

// "ui.event", "retriever", "llm", "validator" or "agent"; only `callee` decides.
std::optional<std::string_view> infer_method_role(std::string_view full_call,
                                                  std::string_view callee);

}  // namespace kestrun::scanner::ast_scanner
