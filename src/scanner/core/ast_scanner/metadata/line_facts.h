// Facts that depend only on a record's line are found once per line and shared by every
// record on it (many calls on one line must not cost a search each).
#pragma once

#include "lang/value.h"

namespace kestrun::scanner::ast_scanner {

// Sets each fact on `out` in order; a list fact is copied, so records never share a list.
inline void set_line_facts(lang::Dict& out, const lang::Dict& facts) {
  for (const auto& entry : facts) {
    out.set(entry.key,
            entry.value.is_list() ? lang::Value::list(entry.value.as_list()) : entry.value);
  }
}

}  // namespace kestrun::scanner::ast_scanner
