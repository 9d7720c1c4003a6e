/*
 * Builds a finished job's status keywords, polls a pending job until it stops running, and words a
 * failed job's message; the poll loop keeps only the job handle and its start time between rounds.
 */
#include "eval/client/job_wait.h"

#include "host/clock.h"
#include "lang/errors.h"
#include "lang/repr.h"

namespace kestrun::eval::client {

using lang::Value;

Value completed_status_keywords(const Value& job_id, const Value& job_type,
                                const Value& total_items) {
  Value keywords = Value::dict();
  keywords["job_id"] = job_id;
  keywords["job_type"] = job_type;
  keywords["status"] = "completed";
  keywords["progress_percent"] = 100.0;
  keywords["current_item"] = total_items;
  keywords["total_items"] = total_items;
  return keywords;
}

HostObject wait_for_job(PendingJob& job, const Value& poll_interval, const TimeLimit& limit) {
  const double start = host::now();
  while (true) {
    HostObject status = job.status();
    job.report_progress(status);
    if (!job.is_running(status)) return status;
    // Checked after the running test, so a status showing the job finished is returned even when
    // the limit has already passed.
    if (limit.given() && limit.exceeded_by(host::now() - start)) {
      throw lang::PackageError("TimeoutError",
                               "Job did not complete within " + limit.text() + " seconds");
    }
    host::sleep(poll_interval);
  }
}

std::string job_failure_message(const Value& error, const Value& status) {
  // A truthy error wins; a None or empty error falls back to the status text.
  return "Job failed: " + lang::str(error ? error : status);
}

}  // namespace kestrun::eval::client
