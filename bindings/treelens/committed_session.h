// The state of a Python instance lent to the core for one call and written back afterwards.
#pragma once

#include <pybind11/pybind11.h>

namespace kestrun::bind::treelens {

namespace py = pybind11;

// Runs `work` on the session and commits it, also when `work` raises: what the core changed
// before an error stays, as it would in the instance's own objects.
template <typename Session, typename Work>
py::object run_and_commit(Session& session, Work&& work) {
  py::object result;
  try {
    result = work(session);
  } catch (...) {
    session.commit();
    throw;
  }
  session.commit();
  return result;
}

}  // namespace kestrun::bind::treelens
