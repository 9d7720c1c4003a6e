// The core's waits and wall clock through `time`, looked up at each call.
#include "host/clock.h"

#include <pybind11/pybind11.h>

#include "host/py_value.h"

namespace kestrun::bind {

namespace {

class PythonClock : public host::Clock {
 public:
  void sleep(const lang::Value& seconds) override {
    py::module_::import("time").attr("sleep")(to_python(seconds));
  }
  double now() override { return py::module_::import("time").attr("time")().cast<double>(); }
};

}  // namespace

void install_clock() {
  static PythonClock clock;  // holds no Python object
  host::set_clock(&clock);
}

}  // namespace kestrun::bind
