/*
 * Runs the call rules on one call and appends a record for each rule that fires. detect_call
 * resolves the call's dotted name through the imports and gives up when the chain's root is not a
 * plain name. Otherwise a CallRecorder tries every rule in a fixed order, and each hit goes
 * through record(). The hits share one argument rendering and one enclosing-function text, each
 * computed once. Agent and task constructors also append prompt records built from the call's
 * keywords.
 */
#include "scanner/core/ast_scanner/detection/call_dispatcher.h"

#include <optional>

#include "lang/repr.h"
#include "scanner/core/ast_scanner/detection/agent_rules.h"
#include "scanner/core/ast_scanner/detection/call_arguments.h"
#include "scanner/core/ast_scanner/detection/call_names.h"
#include "scanner/core/ast_scanner/detection/http_endpoint_rule.h"
#include "scanner/core/ast_scanner/detection/llm_provider_rule.h"
#include "scanner/core/ast_scanner/detection/method_role.h"
#include "scanner/core/ast_scanner/detection/prompt_definitions.h"
#include "scanner/core/ast_scanner/detection/record_identity.h"
#include "scanner/core/ast_scanner/detection/tool_call_rules.h"
#include "scanner/core/ast_scanner/logger.h"

namespace kestrun::scanner::ast_scanner {

namespace {

// The parts of a call record that differ between rules.
struct RuleHit {
  std::string_view call_type;
  std::optional<lang::Value> library;  // LLM and HTTP records only
  std::string_view callee;
  double confidence;
  std::optional<std::string> endpoint;  // HTTP records only
  // This text is hashed with the file path and line into feature_id. It equals callee for every
  // rule except graph invocation, which passes the full dotted call.
  std::string_view id_text;
  std::string_view log_text;
  // This is owned because some values are built by concatenation, while log_text always points at
  // a literal.
  std::string logged_value;
};

class CallRecorder {
 public:
  // Every named call's arguments are rendered before its rules run, whether a rule takes the
  // call or not, so that what fails to render fails the call; where nothing can fail, only a
  // rule's record needs the text, which is rendered then.
  CallRecorder(syntax::Node call, const CallSite& site, const CallInfo& info)
      : call_(call), site_(site), info_(info), call_text_(info.full_call) {
    // If rendering throws here, it leaves the constructor before run_rules, so detect_call appends
    // nothing at all for this call.
    if (rendering_may_fail(call)) arguments();
  }

  void run_rules() {
    const CallText& full_call = call_text_;
    if (std::optional<ProviderMatch> llm = match_llm_pattern(site_.catalogue, full_call)) {
      // The callee's last component, lower-cased, picks between llm.config and llm.call.
      std::string_view call_type = llm_call_type(info_.callee);
      record({call_type, llm->library, info_.callee, llm->confidence, std::nullopt, info_.callee,
              "LLM detection at line ", info_.callee + " (type=" + std::string(call_type) + ")"});
    }
    std::optional<HttpEndpointMatch> http;
    if (is_http_client_call(full_call)) http = match_http_llm_endpoint(full_call, arguments());
    if (http) {
      record({"llm.call", lang::Value(http->provider), info_.callee, 0.9, http->url, info_.callee,
              "HTTP LLM endpoint detection at line ", http->url});
    }
    if (auto row = match_tool_constructor(full_call)) {
      record_named("tool.definition", *row, "Tool constructor detection at line ");
    }
    if (auto call_text = match_tool_registration(full_call)) {
      record_named("tool.definition", *call_text, "Tool registration detection at line ");
    }
    if (auto call_text = match_tool_invocation(full_call)) {
      record_named("tool.call", *call_text, "Tool invocation detection at line ");
    }
    if (auto call_text = match_validation(info_.full_call)) {
      record_named("validation", *call_text, "Validation detection at line ");
    }
    if (auto row = match_agent_constructor(info_.full_call)) {
      record_named("agent.definition", *row, "Agent constructor detection at line ");
      // Prompt records are appended after the definition record and are keyed by the constructor
      // answer, which names the agent or task.
      append_all(keyword_prompt_records(call_, std::string(*row), prompt_site()));
    }
    if (auto row = match_task_constructor(info_.full_call)) {
      record_named("task.definition", *row, "Task constructor detection at line ");
      append_all(keyword_prompt_records(call_, std::string(*row), prompt_site()));
    }
    if (auto row = match_crew_constructor(info_.full_call)) {
      record_named("crew.definition", *row, "Crew constructor detection at line ");
    }
    if (auto call_text = match_orchestration_call(full_call)) {
      record_named("crew.invocation", *call_text, "Orchestration invocation detection at line ");
    }
    if (auto call_text = match_agent_invocation(full_call)) {
      record_named("agent.invocation", *call_text, "Agent invocation detection at line ");
    }
    // A role such as "x" becomes call type "x.invocation", at confidence 0.8 instead of the 1.0 of
    // the named rules.
    if (auto role = infer_method_role(info_.full_call, info_.callee)) {
      const std::string call_type = std::string(*role) + ".invocation";
      record({call_type, std::nullopt, info_.callee, 0.8, std::nullopt, info_.callee,
              "Method invocation detection at line ",
              info_.callee + " \u2192 " + std::string(*role)});
    }
    if (match_graph_invocation(full_call)) {
      // The full dotted call, not the callee, serves as both id text and logged value.
      record({"graph.invocation", std::nullopt, info_.callee, 1.0, std::nullopt, info_.full_call,
              "Graph invocation detection at line ", info_.full_call});
    }
  }

 private:
  // The rules whose answer is both the record's callee and its id text.
  void record_named(std::string_view call_type, std::string_view answer,
                    std::string_view log_text) {
    record({call_type, std::nullopt, answer, 1.0, std::nullopt, answer, log_text,
            std::string(answer)});
  }

  // The line is read as the record is made: a node built without one fails only for a call a
  // rule takes.
  void record(const RuleHit& hit) {
    // A missing line becomes None, both in the record and in the feature id.
    const lang::Value line = lang::or_none(call_.line());
    lang::Value entry = lang::Value::dict();
    lang::Dict& fields = entry.as_dict();
    fields.set("file", site_.file_path);
    fields.set("stage", "detection");
    fields.set("function", function_text());
    fields.set("call_type", hit.call_type);
    if (hit.library) fields.set("library", *hit.library);
    fields.set("callee", hit.callee);
    fields.set("line", line);
    fields.set("confidence", hit.confidence);
    // This is the same rendered Value for every record of the call, rendered on first use if the
    // constructor did not do it.
    fields.set("arguments", arguments());
    if (hit.endpoint) fields.set("endpoint", *hit.endpoint);
    fields.set("feature_id", generate_feature_id(site_.file_path, line, hit.id_text));
    // The entry is appended only after every field, including arguments and feature_id, is
    // computed, so a throw earlier leaves no partial record.
    site_.detections.push_back(std::move(entry));
    // The message is assembled only when the logger evaluates the lambda.
    module_logger().lazy(host::LogLevel::Debug, [&] {
      return std::string(hit.log_text) + lang::str(line) + ": " + hit.logged_value;
    });
  }

  void append_all(std::vector<lang::Value> records) {
    for (lang::Value& entry : records) site_.detections.push_back(std::move(entry));
  }

  // Rendered at most once.
  const lang::Value& arguments() {
    // If rendering throws, arguments_ stays empty, so a later call would try again.
    if (!arguments_) arguments_ = extract_call_arguments(call_, site_.imports, site_.render_depth);
    return *arguments_;
  }

  const std::string& function_text() {
    // The scope stack is read on the first record, so calls that no rule takes never compute it.
    if (!function_) function_ = enclosing_context(site_.scope_stack);
    return *function_;
  }

  PromptSite prompt_site() { return PromptSite{site_.file_path, function_text()}; }

  syntax::Node call_;
  const CallSite& site_;
  const CallInfo& info_;
  // The CallText views point into info_.full_call, which lives in detect_call until run_rules
  // returns.
  const CallText call_text_;
  std::optional<lang::Value> arguments_;
  std::optional<std::string> function_;
};

}  // namespace

void detect_call(syntax::Node call, const CallSite& site) {
  // The result is nullopt for calls like f()() or x[0].m(), whose chain root is not a name; no
  // rule runs and nothing is rendered.
  std::optional<CallInfo> info = extract_call_info(call, site.imports);
  if (!info) return;
  CallRecorder(call, site, *info).run_rules();
}

}  // namespace kestrun::scanner::ast_scanner
