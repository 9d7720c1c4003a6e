// The rules that judge a call by its resolved call text alone.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scanner/core/ast_scanner/detection/agent_rules.h"
#include "scanner/core/ast_scanner/detection/method_role.h"
#include "scanner/core/ast_scanner/detection/tool_call_rules.h"

namespace kestrun::scanner::ast_scanner {
namespace {

using Rule = std::optional<std::string_view> (*)(std::string_view);

// Call texts are run through the call-text rules and each answer is compared with the one
// expected. Rule is the shared shape of the string rules: it takes the resolved call text and
// answers an optional view. RuleCase holds one row: a label for failure messages, the rule, the
// call text and the expected answer, where nullopt means no match. The graph-invocation rule
// answers a bool and has its own table. infer_method_role is checked with each callee placed
// behind an "x." owner.
struct RuleCase {
  const char* rule_name;
  Rule rule;
  std::string call;
  std::optional<std::string> expected;
};

// Two kinds of answer are expected. The constructor rules give back a type name taken from the
// text, so "langchain.agents.Tool" gives "Tool". The registration, invocation, validation and
// orchestration rules give back the whole call text. "Tool.StructuredTool" is expected to give
// "Tool", so the constructor answer is not simply the last component.
TEST(CallTextRules, AnswerTheRowOrTheCallText) {
  // Some rows pin down case: "Validate", "toolbox.Run" and "crew.Kickoff" get nullopt while their
  // lower-case forms match. "invalidated" still matches validation, so a hit may sit inside a
  // longer word. "agent_executor.run" is expected to match both orchestration and agent
  // invocation.
  const RuleCase cases[] = {
      {"tool constructor", match_tool_constructor, "StructuredTool.from_function",
       "StructuredTool"},
      {"tool constructor", match_tool_constructor, "langchain.tools.StructuredTool",
       "StructuredTool"},
      {"tool constructor", match_tool_constructor, "langchain.agents.Tool", "Tool"},
      {"tool constructor", match_tool_constructor, "mytools.BaseTool", "BaseTool"},
      {"tool constructor", match_tool_constructor, "Tool.StructuredTool", "Tool"},
      {"tool constructor", match_tool_constructor, "ToolKit", std::nullopt},
      {"tool constructor", match_tool_constructor, "tool", std::nullopt},
      {"tool constructor", match_tool_constructor, "create_tool", std::nullopt},
      {"tool registration", match_tool_registration, "tool_registry.register",
       "tool_registry.register"},
      {"tool registration", match_tool_registration, "mcp.add_tool", "mcp.add_tool"},
      {"tool registration", match_tool_registration, "app.register_tool", "app.register_tool"},
      {"tool registration", match_tool_registration, "registered.items", std::nullopt},
      {"tool registration", match_tool_registration, "register_tools", std::nullopt},
      {"tool invocation", match_tool_invocation, "search_tool.run", "search_tool.run"},
      {"tool invocation", match_tool_invocation, "MyTool.invoke", "MyTool.invoke"},
      {"tool invocation", match_tool_invocation, "agent.tools.call", "agent.tools.call"},
      {"tool invocation", match_tool_invocation, "toolbox.Run", std::nullopt},
      {"tool invocation", match_tool_invocation, "invoke", std::nullopt},
      {"tool invocation", match_tool_invocation, "tool.invoke_batch", std::nullopt},
      {"tool invocation", match_tool_invocation, "helper.run", std::nullopt},
      {"validation", match_validation, "guardrails.validate", "guardrails.validate"},
      {"validation", match_validation, "schema.validate_json", "schema.validate_json"},
      {"validation", match_validation, "invalidated", "invalidated"},
      {"validation", match_validation, "Validate", std::nullopt},
      {"validation", match_validation, "model.check", std::nullopt},
      {"agent constructor", match_agent_constructor, "AgentExecutor", "Agent"},
      {"agent constructor", match_agent_constructor, "crewai.Agent", "Agent"},
      {"agent constructor", match_agent_constructor, "UserProxyAgent", "Agent"},
      {"agent constructor", match_agent_constructor, "WorkerPool", "Worker"},
      {"agent constructor", match_agent_constructor, "create_react_agent", std::nullopt},
      {"agent constructor", match_agent_constructor, "Agent.run", std::nullopt},
      {"agent constructor", match_agent_constructor, "AgentType.ZERO_SHOT", std::nullopt},
      {"task constructor", match_task_constructor, "crewai.Task", "Task"},
      {"task constructor", match_task_constructor, "Workflow", "Workflow"},
      {"task constructor", match_task_constructor, "TaskRunner", std::nullopt},
      {"task constructor", match_task_constructor, "task", std::nullopt},
      {"crew constructor", match_crew_constructor, "crewai.Crew", "Crew"},
      {"crew constructor", match_crew_constructor, "Team", "Team"},
      {"crew constructor", match_crew_constructor, "GroupChat", std::nullopt},
      {"orchestration", match_orchestration_call, "Crew.kickoff", "Crew.kickoff"},
      {"orchestration", match_orchestration_call, "groupchat.run", "groupchat.run"},
      {"orchestration", match_orchestration_call, "agent_executor.run", "agent_executor.run"},
      {"orchestration", match_orchestration_call, "crew.Kickoff", std::nullopt},
      {"orchestration", match_orchestration_call, "thread.start", std::nullopt},
      {"orchestration", match_orchestration_call, "kickoff", std::nullopt},
      {"agent invocation", match_agent_invocation, "self.agent.arun", "self.agent.arun"},
      {"agent invocation", match_agent_invocation, "robot.call", "robot.call"},
      {"agent invocation", match_agent_invocation, "agent_executor.run", "agent_executor.run"},
      {"agent invocation", match_agent_invocation, "agent.stream", std::nullopt},
  };
  for (const RuleCase& c : cases) {
    // The rule answers a view, which is copied into an owning optional string so that EXPECT_EQ
    // compares the text; an empty answer stays nullopt.
    std::optional<std::string_view> got = c.rule(c.call);
    // Several rows share one rule, so the label and the call text together name the row that
    // failed.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.expected)
        << c.rule_name << " of " << c.call;
  }
}

// Unlike in the rule table, method case does not matter here: "x.compiledgraph.INVOKE" and
// "Workflow.Stream" give true. A bare "invoke" with no owner gives false, as does "runner.run",
// and "graph.batch" shows that a graph owner alone is not enough.
TEST(CallTextRules, GraphInvocationTriesFragmentsThenOwnerAndMethod) {
  const std::pair<const char*, bool> cases[] = {
      {"self.graph.invoke", true}, {"app.graph.astream", true}, {"x.compiledgraph.INVOKE", true},
      {"chain.invoke", true},      {"llm_chain.run", true},     {"Workflow.Stream", true},
      {"application.run", true},   {"graph.invoke", true},      {"graph.batch", false},
      {"invoke", false},           {"runner.run", false},
  };
  for (const auto& [call, expected] : cases) {
    EXPECT_EQ(match_graph_invocation(call), expected) << call;
  }
}

// Some rows tell near neighbours apart. "generate_query" is a retriever but "generate_id" has no
// role, and neither "get_relevant_documents" nor "get_search_config" gets one. "validate_answer"
// gives "llm" rather than "validator", and "Search" matches as a retriever.
TEST(CallTextRules, MethodRoleFollowsKeywordsAndExclusions) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"button", "ui.event"},
      {"streamlit.button", "ui.event"},
      {"similarity_search", "retriever"},
      {"fetch_documents", "retriever"},
      {"get_relevant_documents", std::nullopt},
      {"get_search_config", std::nullopt},
      {"generate_query", "retriever"},
      {"validate_answer", "llm"},
      {"generate_id", std::nullopt},
      {"evaluate_response", "validator"},
      {"has_passing_score", std::nullopt},
      {"verify_exists", std::nullopt},
      {"run_agent_loop", "agent"},
      {"Search", "retriever"},
  };
  for (const auto& [callee, expected] : cases) {
    // The first argument is the full call, here "x.button" for "button", and the second is the
    // bare callee, so every row has the same owner.
    std::optional<std::string_view> got = infer_method_role("x." + std::string(callee), callee);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, expected) << callee;
  }
}

}  // namespace
}  // namespace kestrun::scanner::ast_scanner
