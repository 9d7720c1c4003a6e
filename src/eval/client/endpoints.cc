/*
 * Builds the Endpoint for each call of the evaluation client: verb, path, query, body, reply
 * shape, model name and held secrets, with nothing sent here. Each path is "/" plus the API
 * version's text plus a suffix, with any identifier inserted by its str form. The three evaluation
 * calls share evaluation_body. It takes the request's OpenAI key or else the client's, holds it,
 * and then checks items, metrics and project in that order. The first check that fails raises
 * ValidationError.
 */
#include "eval/client/endpoints.h"

#include "eval/client/settings.h"
#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/repr.h"

namespace kestrun::eval::client {

namespace {

using lang::Value;

// evaluate and evaluate_trace use the long message; evaluate_async and required_project use the
// short one.
constexpr std::string_view kLongProjectMessage =
    "project_name required. Pass to __init__() or set KESTRUN_PROJECT_NAME env var";
constexpr std::string_view kShortProjectMessage = "project_name required";

[[noreturn]] void invalid(std::string_view message) {
  throw lang::PackageError("ValidationError", std::string(message));
}

std::string path(const ClientView& client, std::string_view suffix) {
  // For example, api_version "v1" and suffix "/auth/validate" give "/v1/auth/validate".
  std::string out = "/";
  out += lang::str(client.api_version);
  out += suffix;
  return out;
}

// An identifier goes into the path as its text form, unescaped.
std::string path(const ClientView& client, std::string_view suffix, const Value& id,
                 std::string_view rest = "") {
  // For example, id 42 with "/evaluate/runs/" and "/metrics" gives "/v1/evaluate/runs/42/metrics".
  // A "/" or "?" in the id's text changes the path it names.
  return path(client, suffix) + lang::str(id) + std::string(rest);
}

Endpoint get(std::string path, ReplyShape shape, std::string model, Value query = Value()) {
  // A GET carries a query but never a body or held secrets.
  return Endpoint{Verb::Get, std::move(path), std::move(query), Value(), shape, std::move(model),
                  {}};
}

Endpoint post(std::string path, ReplyShape shape, std::string model, Value body = Value(),
              common::secrets::HeldSecrets key = {}) {
  // A POST carries a body, and held secrets only when given; it never carries a query.
  return Endpoint{Verb::Post, std::move(path),  Value(),       std::move(body),
                  shape,      std::move(model), std::move(key)};
}

Value effective_project(const ClientView& client, const Value& project_name) {
  // A project_name that tests false falls back to the client's.
  return project_name ? project_name : client.project_name;
}

// The body of a dataset or trace evaluation, after its checks in their order; `held` then holds
// its OpenAI key.
Value evaluation_body(const ClientView& client, const EvaluationRequest& request,
                      std::string_view items_key, std::string_view empty_items_message,
                      std::string_view project_message, common::secrets::HeldSecrets& held) {
  // The request's key wins whenever it tests true.
  Value openai_key = request.openai_api_key ? request.openai_api_key : client.openai_api_key;
  // Before the checks: a program may log the key it gave to a call they refuse.
  held = hold_keys({openai_key});
  // An items value that tests false fails first, before metrics and project are looked at.
  if (!request.items) invalid(empty_items_message);
  if (!request.metrics) invalid("At least one metric is required");
  Value project = effective_project(client, request.project_name);
  if (!project) invalid(project_message);

  Value body = Value::dict();
  body["project_name"] = project;
  body[items_key] = request.items;
  body["metrics"] = request.metrics;
  body["run_name"] = request.run_name;
  // run_name goes in as given, while missing metadata becomes an empty map.
  body["metadata"] = request.metadata ? request.metadata : Value::dict();
  // With no key, the body leaves out the field rather than sending an empty one.
  if (openai_key) body["openai_api_key"] = openai_key;
  return body;
}

}  // namespace

Value required_project(const ClientView& client, const Value& project_name) {
  Value project = effective_project(client, project_name);
  // Unlike the evaluation calls, this check alone gives the short message.
  if (!project) invalid(kShortProjectMessage);
  return project;
}

Endpoint validate_auth(const ClientView& client) {
  return post(path(client, "/auth/validate"), ReplyShape::Model, "AuthInfo");
}

Endpoint evaluate(const ClientView& client, const EvaluationRequest& request) {
  common::secrets::HeldSecrets key;
  Value body = evaluation_body(client, request, "dataset", "Dataset cannot be empty",
                               kLongProjectMessage, key);
  return post(path(client, "/evaluate/"), ReplyShape::Model, "EvaluationResult", body,
              std::move(key));
}

Endpoint evaluate_trace(const ClientView& client, const EvaluationRequest& request) {
  common::secrets::HeldSecrets key;
  Value body =
      evaluation_body(client, request, "trace", "Trace cannot be empty", kLongProjectMessage, key);
  return post(path(client, "/evaluate/trace"), ReplyShape::Model, "EvaluationResult", body,
              std::move(key));
}

Endpoint evaluate_async(const ClientView& client, const EvaluationRequest& request) {
  common::secrets::HeldSecrets key;
  Value body = evaluation_body(client, request, "dataset", "Dataset cannot be empty",
                               kShortProjectMessage, key);
  // The path and model are those of evaluate. The raw reply shape lets the caller read the status
  // code, 202 or otherwise, and decode the body through async_start.
  return post(path(client, "/evaluate/"), ReplyShape::RawReply, "EvaluationResult", body,
              std::move(key));
}

Endpoint get_run(const ClientView& client, const Value& run_id) {
  return get(path(client, "/evaluate/runs/", run_id), ReplyShape::Model, "EvaluationResult");
}

Endpoint get_run_metrics(const ClientView& client, const Value& run_id) {
  return get(path(client, "/evaluate/runs/", run_id, "/metrics"), ReplyShape::ModelList,
             "RunMetric");
}

Endpoint get_run_items(const ClientView& client, const Value& run_id, const Value& page,
                       const Value& page_size) {
  Value query = Value::dict();
  query["page"] = page;
  query["page_size"] = page_size;
  return get(path(client, "/evaluate/runs/", run_id, "/items"), ReplyShape::Model, "EvalItemsPage",
             query);
}

Endpoint get_item_detail(const ClientView& client, const Value& item_id) {
  return get(path(client, "/evaluate/items/", item_id), ReplyShape::Model, "EvalItemDetail");
}

Endpoint get_trends(const ClientView& client, const Value& project_id, const Value& period,
                    const Value& metrics) {
  Value query = Value::dict();
  query["project_id"] = project_id;
  query["period"] = period;
  // The names are joined by their text with commas, so ["a", "b"] gives "a,b". When metrics tests
  // false, the parameter is left out.
  if (metrics) {
    std::string joined;
    bool first = true;
    lang::dynamic::for_each(metrics, [&](const Value& metric) {
      if (!first) joined += ",";
      joined += lang::str(metric);
      first = false;
    });
    query["metrics"] = joined;
  }
  return get(path(client, "/evaluate/trends"), ReplyShape::ModelList, "EvalTrendPoint", query);
}

Endpoint compare_runs(const ClientView& client, const Value& run_ids) {
  const size_t count = lang::dynamic::length(run_ids);
  // The count comes from the dynamic length, so any sized value is checked. For example, 1 or 6
  // IDs raise ValidationError, while 2 to 5 pass.
  if (count < 2 || count > 5) invalid("compare_runs requires 2 to 5 run IDs");
  Value query = Value::dict();
  // The run IDs go into the query as they were given, not joined.
  query["run_ids"] = run_ids;
  return get(path(client, "/evaluate/compare"), ReplyShape::Model, "EvalRunComparison", query);
}

Endpoint list_projects(const ClientView& client) {
  return get(path(client, "/admin/projects"), ReplyShape::ModelList, "ProjectInfo");
}

Endpoint create_project(const ClientView& client, const Value& name, const Value& key,
                        const Value& model_name) {
  Value body = Value::dict();
  body["name"] = name;
  body["key"] = key;
  body["model_name"] = model_name;
  return post(path(client, "/admin/projects"), ReplyShape::Model, "ProjectInfo", body);
}

Endpoint list_metric_templates(const ClientView& client) {
  return get(path(client, "/admin/metric-templates"), ReplyShape::ModelList, "MetricInfo");
}

Endpoint list_project_metrics(const ClientView& client, const Value& project_id) {
  return get(path(client, "/admin/projects/", project_id, "/metrics"), ReplyShape::ModelList,
             "MetricInfo");
}

Endpoint add_project_metric(const ClientView& client, const Value& project_id,
                            const Value& metric_key, const Value& display_name,
                            const Value& template_id, const Value& value_type,
                            const Value& default_weight) {
  Value body = Value::dict();
  body["key"] = metric_key;
  body["display_name"] = display_name;
  body["template_id"] = template_id;
  body["value_type"] = value_type;
  // Each new metric is enabled and visible; the caller cannot choose otherwise here.
  body["default_enabled"] = true;
  body["default_visible"] = true;
  body["default_weight"] = default_weight;
  return post(path(client, "/admin/projects/", project_id, "/metrics"), ReplyShape::Model,
              "MetricInfo", body);
}

Endpoint get_project_stats(const ClientView& client, const Value& project_id) {
  // The stats come back raw, with no model to build, so the model name is empty.
  return get(path(client, "/evaluate/projects/", project_id, "/stats"), ReplyShape::Raw, "");
}

Endpoint get_job_status(const ClientView& client, const Value& job_id) {
  return get(path(client, "/evaluate/jobs/", job_id, "/status"), ReplyShape::Model, "JobStatus");
}

Endpoint cancel_job(const ClientView& client, const Value& job_id) {
  // The cancel request is a POST with no body.
  return post(path(client, "/evaluate/jobs/", job_id, "/cancel"), ReplyShape::Model,
              "CancelResponse");
}

}  // namespace kestrun::eval::client
