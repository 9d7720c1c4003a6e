/*
 * Reads KESTRUN_DEBUG at each call; an unset variable counts as empty and so as off, as does any
 * spacing around the words.
 */
#include "host/debug_mode.h"

#include <cstdlib>
#include <string>

#include "lang/text.h"

namespace kestrun::host {

bool debug_mode_from_environment() {
  const char* raw = std::getenv("KESTRUN_DEBUG");
  const std::string value = lang::text::lower(raw ? raw : "");
  return value == "1" || value == "true" || value == "yes";
}

}  // namespace kestrun::host
