// The evaluation API's requests: every method's path under the API version, its query or
// body, the checks made before anything is sent, and the model its reply becomes.
#pragma once

#include <string>
#include <string_view>

#include "common/secrets/remembered_secrets.h"
#include "lang/value.h"

namespace kestrun::eval::client {

enum class Verb { Get, Post };
enum class ReplyShape {
  Model,      // Model.from_dict(reply)
  ModelList,  // [Model.from_dict(element) for element in reply]
  Raw,        // the reply itself
  RawReply,   // the HTTP library's reply, through post_raw
};

struct Endpoint {
  Verb verb;
  std::string path;
  lang::Value query;  // None: no query
  lang::Value body;   // None: no body
  ReplyShape shape;
  std::string model;
  common::secrets::HeldSecrets held;  // the call's OpenAI key, while the call is made
};

// What every call reads of the client.
struct ClientView {
  lang::Value api_version;     // API_VERSION, read through the instance
  lang::Value project_name;    // _project_name
  lang::Value openai_api_key;  // _openai_api_key
};

struct EvaluationRequest {
  lang::Value items;  // the dataset, or the trace
  lang::Value metrics;
  lang::Value project_name;
  lang::Value run_name;
  lang::Value metadata;
  lang::Value openai_api_key;
};

// The effective project name of an administration method; raises "project_name required".
lang::Value required_project(const ClientView& client, const lang::Value& project_name);

Endpoint validate_auth(const ClientView& client);
Endpoint evaluate(const ClientView& client, const EvaluationRequest& request);
Endpoint evaluate_trace(const ClientView& client, const EvaluationRequest& request);
Endpoint evaluate_async(const ClientView& client, const EvaluationRequest& request);
Endpoint get_run(const ClientView& client, const lang::Value& run_id);
Endpoint get_run_metrics(const ClientView& client, const lang::Value& run_id);
Endpoint get_run_items(const ClientView& client, const lang::Value& run_id, const lang::Value& page,
                       const lang::Value& page_size);
Endpoint get_item_detail(const ClientView& client, const lang::Value& item_id);
Endpoint get_trends(const ClientView& client, const lang::Value& project_id,
                    const lang::Value& period, const lang::Value& metrics);
Endpoint compare_runs(const ClientView& client, const lang::Value& run_ids);
Endpoint list_projects(const ClientView& client);
Endpoint create_project(const ClientView& client, const lang::Value& name, const lang::Value& key,
                        const lang::Value& model_name);
Endpoint list_metric_templates(const ClientView& client);
Endpoint list_project_metrics(const ClientView& client, const lang::Value& project_id);
Endpoint add_project_metric(const ClientView& client, const lang::Value& project_id,
                            const lang::Value& metric_key, const lang::Value& display_name,
                            const lang::Value& template_id, const lang::Value& value_type,
                            const lang::Value& default_weight);
Endpoint get_project_stats(const ClientView& client, const lang::Value& project_id);
Endpoint get_job_status(const ClientView& client, const lang::Value& job_id);
Endpoint cancel_job(const ClientView& client, const lang::Value& job_id);

}  // namespace kestrun::eval::client
