/*
 * Checks the UTC text forms of a time point. The ISO form drops the fraction when microseconds are
 * zero, and the naive form is the same text without its offset. strftime_utc handles %f, %z, %:z,
 * %Z and %% itself.
 */
#include "lang/clock.h"

#include <gtest/gtest.h>

namespace kestrun::lang::clock {
namespace {

TimePoint at(int64_t microseconds) { return TimePoint(std::chrono::microseconds(microseconds)); }

TEST(Clock, IsoformatShowsMicrosecondsOnlyWhenNonZero) {
  struct Case {
    int64_t microseconds;
    const char* utc;
  };
  // -1500000 µs lands 1.5 s before the epoch, so the second is 58 and the fraction .500000 counts
  // forward from it.
  const Case cases[] = {
      {1706712309123456, "2024-01-31T14:45:09.123456+00:00"},
      {1706712309000000, "2024-01-31T14:45:09+00:00"},
      {-1500000, "1969-12-31T23:59:58.500000+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isoformat_utc(at(c.microseconds)), c.utc);
    std::string naive = c.utc;
    // The naive form is the UTC text minus its six-character "+00:00" suffix.
    EXPECT_EQ(isoformat_utc_naive(at(c.microseconds)), naive.substr(0, naive.size() - 6));
  }
}

TEST(Clock, StrftimeHandlesDatetimesOwnDirectives) {
  const TimePoint t = at(1706712309000042);
  EXPECT_EQ(strftime_utc("%Y%m%d_%H%M%S.%f %z %:z %Z %%f", t),
            "20240131_144509.000042 +0000 +00:00 UTC %f");
  EXPECT_EQ(strftime_utc("", t), "");
}

}  // namespace
}  // namespace kestrun::lang::clock
