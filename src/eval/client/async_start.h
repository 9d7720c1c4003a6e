// What the start of an asynchronous evaluation makes of the service's raw reply: a job
// accepted for later (202) or the finished run.
#pragma once

#include "host/http.h"
#include "lang/value.h"

namespace kestrun::eval::client {

// The reply body decoded as JSON; a body that is not JSON raises APIError with the status.
lang::Value decode_start_reply(const host::HttpReply& reply);

inline bool job_accepted(const host::HttpReply& reply) { return reply.status_code() == 202; }

struct JobStart {
  lang::Value job_id;
  lang::Value total_items;
};

// 202: the reply's "job_id" (required) and "total_items", else the dataset's length.
JobStart accepted_job(const lang::Value& reply, const lang::Value& dataset);
// A finished run: its "run_id" (required) and "total_items", else the dataset's length.
JobStart finished_job(const lang::Value& reply, const lang::Value& dataset);

}  // namespace kestrun::eval::client
