// Calls of validation and agent frameworks: validations, agent, task and crew constructors,
// multi-agent runs, agent invocations and graph invocations, judged on the call text alone.
#pragma once

#include <optional>
#include <string_view>

#include "scanner/core/ast_scanner/detection/dotted_name.h"

namespace kestrun::scanner::ast_scanner {

// The rules answering the call text on a hit.
std::optional<std::string_view> match_validation(std::string_view call_string);
std::optional<std::string_view> match_orchestration_call(std::string_view call_string);
std::optional<std::string_view> match_agent_invocation(std::string_view call_string);
// The constructor rules answer the matched table row.
std::optional<std::string_view> match_agent_constructor(std::string_view call_string);
std::optional<std::string_view> match_task_constructor(std::string_view call_string);
std::optional<std::string_view> match_crew_constructor(std::string_view call_string);
bool match_graph_invocation(std::string_view call_string);

// The same rules on a call text split once.
std::optional<std::string_view> match_orchestration_call(const CallText& call);
std::optional<std::string_view> match_agent_invocation(const CallText& call);
bool match_graph_invocation(const CallText& call);

}  // namespace kestrun::scanner::ast_scanner
