// Workflows and the call graph on the core's values, as the global analyzer calls them.
#include "scanner/core/ast_scanner/workflows/workflows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lang/errors.h"
#include "lang/hash.h"
#include "scanner/core/ast_scanner/workflows/call_graph.h"
#include "scanner/core/ast_scanner/workflows/node_typing.h"

namespace kestrun::scanner::ast_scanner::workflows {
namespace {

using lang::Value;

// Detection and context records are built as dictionaries and run through workflow detection, the
// call graph and the edge labeler. One file holds an llm call and a tool call in Agent.run that
// pass the same variable, plus an llm call in helper that passes a different one. The first test
// checks the single workflow found, its id and hash, the one edge the graph keeps and the order of
// the summary keys. The second checks the labels given to role pairs and that an error comes back
// on every call.
Value record(std::initializer_list<std::pair<std::string, Value>> fields) {
  return Value(std::make_shared<lang::Dict>(fields));
}

Value detection(int line, const char* call_type, const char* function, const char* variable) {
  Value arguments = record({{"arg_variables", Value::list({variable})}});
  return record({{"file", "pkg/app.py"},
                 {"stage", "detection"},
                 {"function", function},
                 {"call_type", call_type},
                 {"callee", "client.call"},
                 {"line", line},
                 {"arguments", arguments},
                 {"feature_id", std::string("d").append(std::to_string(line))}});
}

TEST(Workflows, OneFileFromDetectionsToGraph) {
  Value detections = Value::list({detection(12, "tool.call", "Agent.run", "q"),
                                  detection(10, "llm.call", "Agent.run", "q"),
                                  detection(20, "llm.call", "helper", "x")});
  Value contexts = Value::list({record({{"file", "pkg/app.py"},
                                        {"stage", "context"},
                                        {"symbol_kind", "method"},
                                        {"name", "run"},
                                        {"qualified_name", "pkg.app.Agent.run"},
                                        {"line", 9},
                                        {"feature_id", "c9"},
                                        {"module_context", "pkg.app"},
                                        {"class_context", "Agent"},
                                        {"role", "agent"}})});

  Value workflows = detect_workflow_patterns(detections, contexts);
  ASSERT_EQ(workflows.as_list().size(), 1u);  // the class record merges into the method's
  const lang::Dict& workflow = workflows.as_list()[0].as_dict();
  EXPECT_EQ(*workflow.find("workflow_id"), Value("llm_tool_chain"));
  // The hash is the first 16 hex digits of SHA-256 over the file, the workflow id and a pattern
  // tag, joined by colons.
  EXPECT_EQ(*workflow.find("hash"),
            Value(lang::sha256_hex("pkg/app.py:llm_tool_chain:llm_tool").substr(0, 16)));

  Value graph = build_call_graph(detections, workflows, contexts);
  const lang::Dict& fields = graph.as_dict();
  EXPECT_EQ(*fields.find("graph_id"), Value("llm_tool_chain_graph"));
  const lang::List& edges = fields.find("edges")->as_list();
  ASSERT_EQ(edges.size(), 1u);  // the data-flow pair d10 -> d12 is already joined
  EXPECT_EQ(*edges[0].get("label"), Value("invocation"));
  // The evidence is q, the variable both Agent.run calls pass.
  EXPECT_EQ(*edges[0].get("evidence")->get("shared_arguments"), Value::list({"q"}));
  const lang::Dict& summary = fields.find("summary")->as_dict();
  EXPECT_EQ(summary.keys(),
            (std::vector<std::string>{"node_count", "edge_count", "workflow_count", "agent_nodes",
                                      "tool_nodes", "llm_nodes", "primary_pattern"}));
  // The arrow between the two roles is U+2192.
  EXPECT_EQ(*summary.find("primary_pattern"), Value("llm \u2192 tool"));
}

TEST(WorkflowEdgeLabeler, AnswersEachRolePairFromOnePassAndRepeatsItsError) {
  // The first entry has no "to" key.
  Value edges =
      Value::list({record({{"from", "tool"}}), record({{"from", "llm"}, {"to", "tool"}})});
  WorkflowEdgeLabeler labeler(edges);
  EXPECT_EQ(labeler.label("llm.call", "tool.call"), Value("invocation"));
  EXPECT_EQ(labeler.label("llm.call", "llm.call"), Value("invocation"));  // no entry holds the pair
  // The pair from tool.definition to llm.call throws lang::PyError, and a second attempt throws
  // again rather than returning a value kept from the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(labeler.label("tool.definition", "llm.call"), lang::PyError);
  }
}

}  // namespace
}  // namespace kestrun::scanner::ast_scanner::workflows
