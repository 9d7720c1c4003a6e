// datetime / time forms the stages print and store.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kestrun::lang::clock {

using TimePoint = std::chrono::system_clock::time_point;

std::string now_isoformat_local();  // datetime.now().isoformat()
std::string now_isoformat_utc();    // datetime.now(timezone.utc).isoformat()
std::string utcnow_isoformat();     // datetime.utcnow().isoformat() (naive)
// datetime.now().strftime(format) and datetime.now(timezone.utc).strftime(format).
std::string strftime_local(std::string_view format);
std::string strftime_utc(std::string_view format);

// The same forms at a given time (microsecond precision), for callers that stamp one
// moment several ways.
std::string isoformat_local(TimePoint time);
std::string isoformat_utc(TimePoint time);
std::string isoformat_utc_naive(TimePoint time);
std::string strftime_local(std::string_view format, TimePoint time);
std::string strftime_utc(std::string_view format, TimePoint time);

}  // namespace kestrun::lang::clock
