// The catalogue's logger, named after its public module.
#pragma once

#include "host/log.h"

namespace kestrun::scanner::pattern_loader {

const host::Logger& catalogue_log();

}  // namespace kestrun::scanner::pattern_loader
