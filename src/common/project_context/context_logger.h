// The project-context module's logger, named after its public module.
#pragma once

#include "host/log.h"

namespace kestrun::common::project_context {

inline const host::Logger& project_context_logger() {
  static const host::Logger logger{"kestrun.common.project_context"};
  return logger;
}

}  // namespace kestrun::common::project_context
