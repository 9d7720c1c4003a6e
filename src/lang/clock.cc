#include "lang/clock.h"

#include <cstdio>
#include <ctime>

namespace kestrun::lang::clock {

namespace {

// A moment broken down the way datetime holds it: calendar fields plus microseconds.
struct BrokenDown {
  std::tm fields;
  long microseconds;
  bool utc;
};

BrokenDown break_down(TimePoint time, bool utc) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  using std::chrono::seconds;
  const auto since_epoch = duration_cast<microseconds>(time.time_since_epoch());
  auto whole = duration_cast<seconds>(since_epoch);
  if (whole > since_epoch) whole -= seconds(1);  // floor for times before 1970
  const std::time_t t = static_cast<std::time_t>(whole.count());
  BrokenDown out{};
  if (utc) {
    gmtime_r(&t, &out.fields);
  } else {
    localtime_r(&t, &out.fields);
  }
  out.microseconds = static_cast<long>((since_epoch - whole).count());
  out.utc = utc;
  return out;
}

// isoformat(): microseconds only when non-zero, as datetime writes them.
std::string isoformat(const BrokenDown& moment, std::string_view zone_suffix) {
  const std::tm& f = moment.fields;
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", f.tm_year + 1900,
                             f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
  if (moment.microseconds != 0) {
    length += std::snprintf(text + length, sizeof text - length, ".%06ld", moment.microseconds);
  }
  return std::string(text, static_cast<size_t>(length)) + std::string(zone_suffix);
}

// datetime.strftime: "%f", "%z", "%:z" and "%Z" are datetime's own (empty for a naive
// time); every other directive is the C library's.
std::string format_time(std::string_view format, const BrokenDown& moment) {
  std::string c_format;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      c_format += format[i];
      continue;
    }
    const char directive = format[i + 1];
    if (directive == 'f') {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%06ld", moment.microseconds);
      c_format += digits;
    } else if (directive == 'z') {
      if (moment.utc) c_format += "+0000";
    } else if (directive == 'Z') {
      if (moment.utc) c_format += "UTC";
    } else if (directive == ':' && i + 2 < format.size() && format[i + 2] == 'z') {
      if (moment.utc) c_format += "+00:00";
      ++i;
    } else {
      c_format.append(format.substr(i, 2));
    }
    ++i;
  }
  // A trailing sentinel tells an empty result from a buffer that was too small.
  c_format += '.';
  std::string out(c_format.size() * 4 + 64, '\0');
  while (true) {
    const size_t length = std::strftime(out.data(), out.size(), c_format.c_str(), &moment.fields);
    if (length > 0) {
      out.resize(length - 1);
      return out;
    }
    out.resize(out.size() * 2);
  }
}

}  // namespace

std::string isoformat_local(TimePoint time) { return isoformat(break_down(time, false), ""); }
std::string isoformat_utc(TimePoint time) { return isoformat(break_down(time, true), "+00:00"); }
std::string isoformat_utc_naive(TimePoint time) { return isoformat(break_down(time, true), ""); }

std::string strftime_local(std::string_view format, TimePoint time) {
  BrokenDown moment = break_down(time, false);
  moment.fields.tm_isdst = -1;  // a naive datetime's time tuple carries no DST flag
  return format_time(format, moment);
}

std::string strftime_utc(std::string_view format, TimePoint time) {
  return format_time(format, break_down(time, true));
}

std::string now_isoformat_local() { return isoformat_local(std::chrono::system_clock::now()); }
std::string now_isoformat_utc() { return isoformat_utc(std::chrono::system_clock::now()); }
std::string utcnow_isoformat() { return isoformat_utc_naive(std::chrono::system_clock::now()); }

std::string strftime_local(std::string_view format) {
  return strftime_local(format, std::chrono::system_clock::now());
}

std::string strftime_utc(std::string_view format) {
  return strftime_utc(format, std::chrono::system_clock::now());
}

}  // namespace kestrun::lang::clock
