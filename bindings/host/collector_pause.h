// Pauses the interpreter's cyclic collector for a scope, for work that only adds fresh objects
// (a collection run again and again over the growing heap would cost more than the work), and
// puts it back as it was.
#pragma once

#include <pybind11/pybind11.h>

namespace kestrun::bind {

class CollectorPause {
 public:
  CollectorPause() : was_on_(PyGC_Disable()) {}
  ~CollectorPause() {
    if (was_on_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  int was_on_;
};

}  // namespace kestrun::bind
