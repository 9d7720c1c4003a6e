// The state of a Python instance lent to the core for one call and written back afterwards.
#pragma once

#include <pybind11/pybind11.h>

#include <type_traits>

namespace kestrun::bind::treelens {

namespace py = pybind11;

// Runs `work` on the session and commits it, also when `work` raises: what the core changed
// before an error stays, as it would in the instance's own objects.
template <typename Session, typename Work>
auto run_and_commit(Session& session, Work&& work) {
  if constexpr (std::is_void_v<std::invoke_result_t<Work&, Session&>>) {
    run_and_commit(session, [&work](Session& lent) {
      work(lent);
      return py::object();
    });
  } else {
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
}

}  // namespace kestrun::bind::treelens
