/*
 * Classifies a call by its dotted text against fixed tables. The constructor rules test the last
 * component against table rows. The orchestration, agent and graph rules test the final method
 * name together with a word in the component before it. Each hit logs one debug line through the
 * module logger. The string_view overloads split the text into a new CallText on every call; code
 * that holds a CallText can reuse it across the three rules that take one.
 */
#include "scanner/core/ast_scanner/detection/agent_rules.h"

#include <string>
#include <vector>

#include "lang/text.h"
#include "scanner/core/ast_scanner/detection/dotted_name.h"
#include "scanner/core/ast_scanner/detection/tables.h"
#include "scanner/core/ast_scanner/logger.h"

namespace kestrun::scanner::ast_scanner {

namespace {

// Owner words are matched as substrings of the lower-cased owner component, so an owner such as
// research_team matches through "team".
constexpr std::string_view kOrchestrationOwners[] = {"crew", "team", "group", "swarm", "agent"};
constexpr std::string_view kAgentOwners[] = {"agent", "worker", "assistant", "bot"};
// Matched as substrings of the lower-cased call text, so the case of the call does not matter; the
// listed spelling is kept only for the log line.
constexpr std::string_view kGraphCallFragments[] = {
    ".graph.invoke",        ".graph.stream",     ".graph.ainvoke",        ".graph.astream",
    "CompiledGraph.invoke", "StateGraph.invoke", "compiled_graph.invoke", "compiled_graph.stream",
    ".app.invoke",          ".app.stream",       ".app.ainvoke",          ".app.astream",
    "runnable.invoke",      "runnable.stream"};
// Compared against lower-cased components, unlike the orchestration and agent checks, which
// compare the method as written.
constexpr std::string_view kGraphOwners[] = {"graph",    "workflow", "app",
                                             "compiled", "runnable", "chain"};
constexpr std::string_view kGraphMethods[] = {"invoke",  "stream", "ainvoke",
                                              "astream", "run",    "arun"};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view text, Names words) {
  for (std::string_view word : words) {
    if (contains(text, word)) return true;
  }
  return false;
}

struct LoweredFragment {
  std::string_view listed;
  std::string lowered;
};

const std::vector<LoweredFragment>& lowered_graph_fragments() {
  // A function-local static, so the fragments are lowered only once, on first use.
  static const std::vector<LoweredFragment> fragments = [] {
    std::vector<LoweredFragment> out;
    for (std::string_view fragment : kGraphCallFragments) {
      out.push_back({fragment, lang::text::lower(fragment)});
    }
    return out;
  }();
  return fragments;
}

void log_row_match(std::string_view what, std::string_view row, std::string_view call) {
  module_logger().lazy(host::LogLevel::Debug, [&] {
    return "Matched " + std::string(what) + " '" + std::string(row) + "' in '" + std::string(call) +
           "'";
  });
}

void log_call_match(std::string_view what, std::string_view call) {
  module_logger().lazy(host::LogLevel::Debug, [&] {
    return "Matched " + std::string(what) + " '" + std::string(call) + "'";
  });
}

// A method from `methods` called on an owner (the component before it) that mentions one of
// `owner_words` once lower-cased.
bool owner_and_method_match(const CallText& call, Names methods, Names owner_words) {
  const size_t count = call.components.size();
  // Needs an owner component: a bare call of one component never matches.
  if (count < 2) return false;
  // The method is compared exactly and in its original case; only the owner is lower-cased.
  if (!contains_name(methods, call.components.back())) return false;
  return contains_any(call.lower_components[count - 2], owner_words);
}

std::optional<std::string_view> constructor_row(std::string_view what, Names rows,
                                                std::string_view call, bool whole_component) {
  // Only the last dotted component is tested, so "crewai.Agent" is judged by "Agent" alone.
  std::string_view last = last_component(call);
  for (std::string_view row : rows) {
    // Task and crew rows need exact equality with the component; the agent table matches rows as
    // substrings.
    if (whole_component ? last == row : contains(last, row)) {
      log_row_match(what, row, call);
      return row;
    }
  }
  return std::nullopt;
}

}  // namespace

// Every row contains "validate"; the row order only decides which row the log line names.
std::optional<std::string_view> match_validation(std::string_view call_string) {
  for (std::string_view row : kValidationPatterns) {
    if (contains(call_string, row)) {
      log_row_match("validation", row, call_string);
      // Answers the whole call text, not the row, unlike the constructor rules.
      return call_string;
    }
  }
  return std::nullopt;
}

// Any class whose name contains Agent or Worker.
std::optional<std::string_view> match_agent_constructor(std::string_view call_string) {
  return constructor_row("agent constructor", kAgentConstructorPatterns, call_string, false);
}

std::optional<std::string_view> match_task_constructor(std::string_view call_string) {
  return constructor_row("task constructor", kTaskConstructorPatterns, call_string, true);
}

std::optional<std::string_view> match_crew_constructor(std::string_view call_string) {
  return constructor_row("crew constructor", kCrewConstructorPatterns, call_string, true);
}

// crew.kickoff, team.run and the like: a start method on a crew-like owner.
std::optional<std::string_view> match_orchestration_call(const CallText& call) {
  if (!owner_and_method_match(call, kMultiAgentOrchestrationMethods, kOrchestrationOwners)) {
    return std::nullopt;
  }
  log_call_match("orchestration call", call.text);
  return call.text;
}

std::optional<std::string_view> match_agent_invocation(const CallText& call) {
  if (!owner_and_method_match(call, kAgentInvocationMethods, kAgentOwners)) return std::nullopt;
  log_call_match("agent invocation", call.text);
  return call.text;
}

// Compiled graphs, chains and runnables: a known call fragment first, then an owner word with
// a run or stream method.
bool match_graph_invocation(const CallText& call) {
  // Fragments are tried first, and a hit skips the owner and method test.
  for (const LoweredFragment& fragment : lowered_graph_fragments()) {
    if (contains(call.lower, fragment.lowered)) {
      log_row_match("graph invocation pattern", fragment.listed, call.text);
      return true;
    }
  }
  const size_t count = call.lower_components.size();
  if (count < 2) return false;
  // For example, "my_workflow.run" matches: "run" is a graph method and "my_workflow" contains
  // "workflow".
  if (!contains_name(kGraphMethods, call.lower_components.back())) return false;
  if (!contains_any(call.lower_components[count - 2], kGraphOwners)) return false;
  log_call_match("graph invocation", call.text);
  return true;
}

std::optional<std::string_view> match_orchestration_call(std::string_view call_string) {
  // Splits the text again on every call; the CallText overload lets a caller split it once for
  // several rules.
  return match_orchestration_call(CallText(call_string));
}

std::optional<std::string_view> match_agent_invocation(std::string_view call_string) {
  return match_agent_invocation(CallText(call_string));
}

bool match_graph_invocation(std::string_view call_string) {
  return match_graph_invocation(CallText(call_string));
}

}  // namespace kestrun::scanner::ast_scanner
