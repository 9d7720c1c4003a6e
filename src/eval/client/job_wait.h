// Following an evaluation job: the status a finished handle answers with, the polling loop
// of `wait`, and the message of a failed job.
#pragma once

#include <memory>
#include <string>

#include "host/http.h"
#include "lang/value.h"

namespace kestrun::eval::client {

using HostObject = std::shared_ptr<const host::HostObject>;

// The keywords of the completed JobStatus of a handle that holds its result.
lang::Value completed_status_keywords(const lang::Value& job_id, const lang::Value& job_type,
                                      const lang::Value& total_items);

// A pending handle as the polling loop sees it.
class PendingJob {
 public:
  virtual ~PendingJob() = default;
  virtual HostObject status() = 0;  // one status request
  virtual bool is_running(const HostObject& status) = 0;
  virtual void report_progress(const HostObject& status) = 0;  // the caller's callback, if any
};

// The caller's time-out, which may be any number the interpreter compares with a float: the
// host tests it as Python would.
class TimeLimit {
 public:
  virtual ~TimeLimit() = default;
  virtual bool given() const = 0;                      // its truth
  virtual bool exceeded_by(double elapsed) const = 0;  // elapsed > timeout
  virtual std::string text() const = 0;                // str(timeout)
};

// Polls at once, then every poll_interval seconds, until the job stops running; raises the
// package's TimeoutError once more than a non-zero time-out has passed.
HostObject wait_for_job(PendingJob& job, const lang::Value& poll_interval, const TimeLimit& limit);

// "Job failed: " and the status's error text when it has one, else its status text.
std::string job_failure_message(const lang::Value& error, const lang::Value& status);

}  // namespace kestrun::eval::client
