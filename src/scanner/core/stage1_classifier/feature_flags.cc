/*
 * Derives boolean feature flags from a group's AST nodes and turns them into a feature kind. The
 * per-node rules in read_node accumulate into a Flags struct by OR, so a flag once set stays set.
 * Only when some node is an agent definition does a second walk apply the agent-group rules.
 * flags_map exposes all seven flags as a dict, and determine_feature_kind reads that dict back
 * with Python-style subscripting, so records built elsewhere with missing entries fail the same
 * way.
 */
#include "scanner/core/stage1_classifier/feature_flags.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/repr.h"
#include "lang/text.h"

namespace kestrun::scanner::stage1_classifier {

namespace {

using lang::Value;
namespace dynamic = lang::dynamic;

// Accumulated across every node of one group; task and crew only steer the kind choice, and agent
// also enables the second walk.
struct Flags {
  bool retrieval = false;
  bool tools = false;
  bool llm_judge = false;
  bool loop = false;
  bool agent = false;
  bool task = false;
  bool crew = false;
};

// str(value).lower(): any value has a text form, so these fields never raise.
std::string lowered_text_form(const Value& node, std::string_view key) {
  return lang::text::lower(lang::str(dynamic::get(node, key, dynamic::empty_text())));
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> tokens) {
  for (std::string_view token : tokens) {
    if (lang::text::contains(text, token)) return true;
  }
  return false;
}

bool equals(const Value& value, std::string_view expected) {
  return value.is_str() && value.as_str() == expected;
}

bool equals_any(const Value& value, std::initializer_list<std::string_view> expected) {
  for (std::string_view one : expected) {
    if (equals(value, one)) return true;
  }
  return false;
}

// Retrieval and tools from the kinds of the node's calls.
void read_calls(const Value& node, Flags& flags) {
  dynamic::for_each(
      dynamic::get(node, "calls", dynamic::empty_list()), [&flags](const Value& call) {
        // Substring tests on the lowered kind: a kind of VectorRetriever gives retrieval, and
        // ToolCall or Toolkit gives tools.
        const std::string kind = dynamic::lower(dynamic::get(call, "kind", dynamic::empty_text()));
        flags.retrieval |= lang::text::contains(kind, "retriever");
        flags.tools |= lang::text::contains(kind, "tool");
      });
}

// Every rule that looks at one node alone.
void read_node(const Value& node, Flags& flags) {
  read_calls(node, flags);

  // A missing field reads as the empty text, so it matches none of the substring tests below.
  const std::string node_type = lowered_text_form(node, "node_type");
  const std::string role = lowered_text_form(node, "role");
  const std::string call_type_text = lowered_text_form(node, "call_type");
  for (const std::string* field : {&node_type, &role, &call_type_text}) {
    flags.retrieval |= lang::text::contains(*field, "retriever");
    flags.tools |= lang::text::contains(*field, "tool");
  }

  const Value& workflow_stage = dynamic::get(node, "workflow_stage");
  const Value& qualified_name = dynamic::get(node, "qualified_name", dynamic::empty_text());
  const Value& prompt_reference = dynamic::get(node, "prompt_reference");
  // workflow_stage is compared exactly and case-sensitively, unlike the lowered substring tests on
  // qualified_name and prompt_reference.
  if (equals(workflow_stage, "evaluate")) flags.llm_judge = true;
  // qualified_name and prompt_reference are truth-tested first, so a missing or empty value is
  // never lowered.
  if (qualified_name && lang::text::contains(dynamic::lower(qualified_name), "judge")) {
    flags.llm_judge = true;
  }
  if (prompt_reference && contains_any(dynamic::lower(prompt_reference), {"evaluator", "judge"})) {
    flags.llm_judge = true;
  }

  const std::string name = qualified_name ? dynamic::lower(qualified_name) : "";
  // Loop tokens are substrings of the lowered name, so query_rewriter or refine_answer sets loop,
  // while the stage must equal one of its three words exactly.
  if (contains_any(name, {"rewriter", "rerank", "refine", "iterate"})) flags.loop = true;
  if (equals_any(workflow_stage, {"rewrite", "refine", "iterate"})) flags.loop = true;

  const Value& call_type = dynamic::get(node, "call_type", dynamic::empty_text());
  // Exact call_type matches; these three flags feed only the multi_agent_orchestration rule and
  // the agent-group walk.
  if (equals(call_type, "agent.definition")) flags.agent = true;
  if (equals(call_type, "task.definition")) flags.task = true;
  if (equals_any(call_type, {"crew.definition", "crew.invocation"})) flags.crew = true;
}

// Once a group holds an agent, its LLM calls and tool-bearing agent definitions count as
// tools.
void read_node_of_agent_group(const Value& node, Flags& flags) {
  const Value& call_type = dynamic::get(node, "call_type", dynamic::empty_text());
  // node_type must equal "llm" exactly, while role only has to contain it after lowering.
  if (equals_any(call_type, {"llm.call", "agent.invocation"}) ||
      equals(dynamic::get(node, "node_type"), "llm") ||
      lang::text::contains(lowered_text_form(node, "role"), "llm")) {
    flags.tools = true;
  }
  if (!equals(call_type, "agent.definition")) return;
  const Value& arguments = dynamic::get(node, "arguments", dynamic::empty_dict());
  const Value& keyword_args = dynamic::get(arguments, "keyword_args", dynamic::empty_dict());
  // Only the presence of these keyword arguments counts, whatever their values, so tools=[] still
  // sets tools.
  if (dynamic::contains(keyword_args, "tools") ||
      dynamic::contains(keyword_args, "allow_delegation") ||
      dynamic::contains(keyword_args, "tool_names")) {
    flags.tools = true;
  }
}

Value flags_map(const Flags& flags) {
  Value map = Value::dict();
  lang::Dict& entries = map.as_dict();
  entries.set("has_retrieval", flags.retrieval);
  entries.set("has_tools", flags.tools);
  entries.set("has_llm_judge", flags.llm_judge);
  entries.set("has_loop", flags.loop);
  entries.set("has_agent", flags.agent);
  entries.set("has_task", flags.task);
  entries.set("has_crew", flags.crew);
  return map;
}

// flags[name], truth-tested.
bool required_flag(const Value& flags, std::string_view name) {
  // Mirrors flags[name] on a non-dict, with the TypeError text naming the value's type.
  if (!flags.is_dict()) {
    throw lang::PyError(lang::PyErrorKind::TypeError, std::string("'") + lang::type_name(flags) +
                                                          "' object is not subscriptable");
  }
  const Value* value = flags.get(name);
  if (!value) throw lang::PyError(lang::PyErrorKind::KeyError, std::string(name));
  // The entry's truth value, so 0, an empty text or null count as false.
  return static_cast<bool>(*value);
}

}  // namespace

Value infer_flags_from_nodes(const lang::Walks& feature_nodes, const Value& links) {
  // Every link given is judged, not only links naming these nodes; any match forces has_llm_judge
  // after the node rules.
  Value flags = infer_flags(feature_nodes, false);
  bool judged_by_links = false;
  dynamic::for_each(
      links, [&judged_by_links](const Value& link) { judged_by_links |= link_names_judge(link); });
  if (judged_by_links) flags.as_dict().set("has_llm_judge", true);
  return flags;
}

Value infer_flags(const lang::Walks& feature_nodes, bool judged_by_links) {
  Flags flags;
  // Seeding llm_judge lets the node rules only add to a verdict already reached from links.
  flags.llm_judge = judged_by_links;
  dynamic::for_each(feature_nodes.first(), [&flags](const Value& node) { read_node(node, flags); });
  // Only after every node: an agent anywhere in the group changes how all nodes read.
  if (flags.agent) {
    dynamic::for_each(feature_nodes.later(),
                      [&flags](const Value& node) { read_node_of_agent_group(node, flags); });
  }
  return flags_map(flags);
}

bool link_names_judge(const Value& link) {
  const std::string artifact_id =
      dynamic::lower(dynamic::get(link, "gitingest_artifact_id", dynamic::empty_text()));
  return contains_any(artifact_id, {"evaluator", "judge"});
}

std::string determine_feature_kind(const Value& flags) {
  const auto optional_flag = [&flags](std::string_view name) {
    return static_cast<bool>(dynamic::get(flags, name));
  };
  const auto flag = [&flags](std::string_view name) { return required_flag(flags, name); };
  // The agent, task and crew entries are read with a null default, so a dict without them skips
  // this rule instead of raising.
  if (optional_flag("has_agent") && (optional_flag("has_task") || optional_flag("has_crew"))) {
    return "multi_agent_orchestration";
  }
  // Rule order decides overlapping cases: retrieval with loop is agentic_rag even with tools, and
  // retrieval with tools but no loop falls past tool_agent and validation_pipeline to simple_rag.
  if (flag("has_retrieval") && flag("has_loop")) return "agentic_rag";
  if (flag("has_tools") && !flag("has_retrieval")) return "tool_agent";
  // A judge without tools is validation_pipeline even when retrieval is set without a loop, since
  // this rule precedes simple_rag.
  if (flag("has_llm_judge") && !flag("has_tools")) return "validation_pipeline";
  if (flag("has_retrieval") && !flag("has_loop")) return "simple_rag";
  // Reached when no earlier rule holds, for example with every flag false or with has_agent set
  // but neither task nor crew.
  return "generic_llm_feature";
}

}  // namespace kestrun::scanner::stage1_classifier
