// The links a node keeps from its candidates: the best hard one, or else up to three soft
// ones whose evidence justifies a soft link.
#pragma once

#include "lang/value.h"

namespace kestrun::scanner::merger {

// The chosen candidates' own link objects, best first.
lang::Value choose_best_links(const lang::Value& candidates);

}  // namespace kestrun::scanner::merger
