/*
 * Names a workflow from its collapsed role sequence and the name of the function or class that
 * holds it. Keyword flags are read once from the lower-cased context name and from the role texts.
 * The rules are then tried in a fixed order and the first that fits wins, so a specific rule must
 * stay above any broader rule that would also match. A sequence that no rule fits is named by
 * joining its roles with underscores.
 */
#include "scanner/core/ast_scanner/workflows/workflow_naming.h"

#include <initializer_list>
#include <string_view>

#include "lang/dynamic_access.h"
#include "lang/text.h"
#include "scanner/core/ast_scanner/workflows/record_fields.h"

namespace kestrun::scanner::ast_scanner::workflows {

namespace {

bool has_substring(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// The whole sequence equals the listed one, element by element.
bool is_exactly(const lang::List& roles, std::initializer_list<std::string_view> expected) {
  // Lengths are compared first, so ["llm", "llm"] never equals {"llm"}.
  if (roles.size() != expected.size()) return false;
  size_t i = 0;
  for (std::string_view role : expected) {
    // Elements compare as Values, so a non-text element never matches.
    if (!(roles[i++] == lang::Value(role))) return false;
  }
  return true;
}

// Only whole elements match: an element "llm_call" does not count as "llm".
bool holds(const lang::List& roles, std::string_view role) {
  const lang::Value wanted(role);
  for (const lang::Value& element : roles) {
    if (element == wanted) return true;
  }
  return false;
}

// Some text element mentions one of the keywords once lower-cased.
bool mentions(const lang::List& roles, std::initializer_list<std::string_view> keywords) {
  for (const lang::Value& element : roles) {
    // Non-text elements are skipped here rather than raising.
    if (!element.is_str()) continue;
    std::string lowered = lang::text::lower(element.as_str());
    for (std::string_view keyword : keywords) {
      if (has_substring(lowered, keyword)) return true;
    }
  }
  return false;
}

// The tests are substring tests, so "init" already covers any context that contains "initialize".
constexpr std::string_view kSetupKeywords[] = {"initialize", "setup", "create_tools",
                                               "configure",  "init",  "bootstrap"};

}  // namespace

std::string classify_workflow(const lang::List& roles, const lang::Value& context_name) {
  // A context name that is not text raises AttributeError here, before any rule is tried.
  const std::string context = lang::dynamic::lower(context_name);
  const bool is_agentic = has_substring(context, "agent");
  const bool is_rag = has_substring(context, "rag");
  const bool is_chat = has_substring(context, "chat");
  bool is_setup_context = false;
  for (std::string_view keyword : kSetupKeywords)
    is_setup_context |= has_substring(context, keyword);
  const bool has_agent_def = mentions(roles, {"agent"});
  const bool has_task_def = mentions(roles, {"task"});
  const bool has_crew_def = mentions(roles, {"crew", "team"});
  const bool has_llm = holds(roles, "llm");
  const bool has_tool = holds(roles, "tool");
  const size_t length = roles.size();

  // Setup rules come first, so in "setup_agent" the roles ["llm"] give "agentic_setup_workflow"
  // rather than "llm_workflow". A setup context whose roles fit none of these rules falls through
  // to the general rules.
  if (is_setup_context) {
    if (is_exactly(roles, {"llm"})) {
      if (is_agentic) return "agentic_setup_workflow";
      if (is_rag) return "rag_initialization_workflow";
      return "initialization_workflow";
    }
    if (is_exactly(roles, {"tool"})) return "tool_initialization_workflow";
    // Any length passes: ["retriever", "llm", "tool"] in "init_tools" gives
    // "agentic_initialization_workflow".
    if (has_llm && has_tool) return "agentic_initialization_workflow";
    if (has_llm) return "initialization_workflow";
  }
  if (is_exactly(roles, {"retriever", "llm"}))
    return is_agentic ? "agentic_rag_chain" : "rag_chain";
  if (is_exactly(roles, {"retriever", "llm", "validator"})) {
    return is_agentic ? "agentic_rag_with_validation" : "rag_with_validation";
  }
  if (is_exactly(roles, {"tool", "llm"}))
    return is_rag ? "rag_agentic_workflow" : "agentic_workflow";
  if (is_exactly(roles, {"llm", "tool"})) return is_rag ? "rag_llm_tool_chain" : "llm_tool_chain";
  // Only three or more roles reach this rule, since the two-role tool/llm orders are matched
  // above. For example, ["tool", "llm", "tool"] in "rag_pipeline" gives
  // "complex_rag_agentic_workflow".
  if (has_tool && has_llm && length >= 3) {
    return is_rag ? "complex_rag_agentic_workflow" : "complex_agentic_workflow";
  }
  if (is_exactly(roles, {"validator"})) return "evaluation_workflow";
  if (is_exactly(roles, {"llm", "validator"})) {
    return is_rag ? "rag_evaluation_chain" : "llm_evaluation_chain";
  }
  // The test is by substring, so role texts such as "agent" and "task" set these flags.
  if (has_task_def && has_agent_def) return "multi_agent_sequential_workflow";
  if (has_crew_def) return "multi_agent_orchestration_workflow";
  if (has_agent_def && length <= 2) return "agent_initialization_workflow";
  // Sequences of three or more roles that no earlier rule claimed are named here.
  if (length >= 3) {
    if (is_agentic) return "multi_step_agentic_workflow";
    if (is_rag) return "multi_step_rag_workflow";
    return "multi_step_workflow";
  }
  // Only sequences of one or two roles get this far.
  if (is_exactly(roles, {"llm"})) return is_chat ? "chat_workflow" : "llm_workflow";
  if (is_exactly(roles, {"tool"})) return "tool_workflow";
  // For example, ["llm", "retriever"] fits no rule and gives "llm_retriever_workflow". An element
  // that is not text raises TypeError here.
  return join_texts(roles, "_") + "_workflow";
}

}  // namespace kestrun::scanner::ast_scanner::workflows
