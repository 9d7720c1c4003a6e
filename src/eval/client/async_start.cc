/*
 * Turns the raw reply that starts an asynchronous evaluation into an identifier and an item count.
 * decode_start_reply decodes the body as JSON and turns decoding failures of the value-error or
 * key-error kind into APIError with the status code. Then accepted_job or finished_job reads the
 * identifier key that reply needs and takes "total_items", else the dataset's length.
 */
#include "eval/client/async_start.h"

#include <string>

#include "lang/errors.h"

namespace kestrun::eval::client {

namespace {

using lang::Value;

Value dataset_length(const Value& dataset) {
  // Anything but a list counts as 0 items, so a dict dataset gives 0.
  return Value(static_cast<int64_t>(dataset.is_list() ? dataset.as_list().size() : 0));
}

// reply[key], with the interpreter's errors for a missing key or a reply that is no map.
Value required(const Value& reply, std::string_view key) {
  if (!reply.is_dict()) {
    throw lang::PyError(lang::PyErrorKind::TypeError, std::string("'") + lang::type_name(reply) +
                                                          "' object is not subscriptable");
  }
  const Value* value = reply.get(key);
  // As with a map lookup in the interpreter, the KeyError's message is the missing key itself.
  if (!value) throw lang::PyError(lang::PyErrorKind::KeyError, std::string(key));
  return *value;
}

Value total_items(const Value& reply, const Value& dataset) {
  // The fallback is worked out before the lookup, even when "total_items" is present.
  return reply.get_or("total_items", dataset_length(dataset));
}

}  // namespace

Value decode_start_reply(const host::HttpReply& reply) {
  try {
    return reply.json();
  } catch (const host::HttpFailure& failure) {
    // Other kinds of failure pass through unchanged.
    if (!failure.kinds().value_error && !failure.kinds().key_error) throw;
    Value keywords = Value::dict();
    keywords["status_code"] = Value(reply.status_code());
    throw host::HostPackageError("APIError",
                                 "Invalid response from server (status " +
                                     std::to_string(reply.status_code()) + "): " + failure.what(),
                                 keywords, nullptr, failure.original());
  }
}

JobStart accepted_job(const Value& reply, const Value& dataset) {
  Value job_id = required(reply, "job_id");
  return JobStart{job_id, total_items(reply, dataset)};
}

JobStart finished_job(const Value& reply, const Value& dataset) {
  // A finished run that leaves out its item count still has one: the dataset's.
  Value run_id = required(reply, "run_id");
  return JobStart{run_id, total_items(reply, dataset)};
}

}  // namespace kestrun::eval::client
