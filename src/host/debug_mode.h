// The debug switch when the tracing component is not installed: `KESTRUN_DEBUG` set to "1",
// "true" or "yes" in any letter case, untrimmed.
#pragma once

namespace kestrun::host {

bool debug_mode_from_environment();

}  // namespace kestrun::host
