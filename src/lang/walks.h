// An iterable argument as each walk over it sees it: every walk over a container sees all of
// its items, while an iterator yields them to the first walk only and is exhausted for the
// walks after it.
#pragma once

#include <utility>

#include "lang/value.h"

namespace kestrun::lang {

struct Walks {
  Walks(Value all, bool once = false) : items(std::move(all)), one_shot(once) {}  // NOLINT

  const Value& first() const { return items; }
  Value later() const { return one_shot ? Value::list() : items; }

  Value items;
  bool one_shot;
};

}  // namespace kestrun::lang
