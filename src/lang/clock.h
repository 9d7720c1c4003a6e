// datetime / time forms the stages print and store.
#pragma once

#include <string>
#include <string_view>

namespace kestrun::lang::clock {

std::string now_isoformat_local();  // datetime.now().isoformat()
std::string now_isoformat_utc();    // datetime.now(timezone.utc).isoformat()
std::string utcnow_isoformat();     // datetime.utcnow().isoformat() (naive)
// datetime.now().strftime(format) and the UTC variant.
std::string strftime_local(std::string_view format);
std::string strftime_utc(std::string_view format);

}  // namespace kestrun::lang::clock
