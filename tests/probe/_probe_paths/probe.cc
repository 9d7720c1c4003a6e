// Test-only: exposes fnmatch, paths, digests and clock forms to pytest.
#include <pybind11/pybind11.h>

#include <chrono>

#include "host/module_init.h"
#include "host/py_value.h"
#include "lang/clock.h"
#include "lang/fnmatch.h"
#include "lang/hash.h"
#include "lang/path.h"

namespace py = pybind11;
namespace lang = kestrun::lang;
namespace path = kestrun::lang::path;
namespace clock_forms = kestrun::lang::clock;
using kestrun::bind::from_pystr;
using kestrun::bind::to_pystr;

namespace {

// Texts in and out with "surrogatepass", as the core stores them.
template <auto Function>
py::object text_function(py::handle text) {
  // Function must take and return a string; each instantiation binds one core function with str in
  // and str out.
  return to_pystr(Function(from_pystr(text)));
}

template <auto Function>
py::object text_pair_function(py::handle first, py::handle second) {
  // Both arguments are converted the same way and passed in the order Python gives them.
  return to_pystr(Function(from_pystr(first), from_pystr(second)));
}

template <auto Function>
py::object text_list_function(py::handle text) {
  // Builds a new Python list, converting each returned string in order.
  py::list out;
  for (const std::string& item : Function(from_pystr(text))) out.append(to_pystr(item));
  return out;
}

template <auto Function>
bool text_predicate(py::handle text) {
  // The core's bool goes back unconverted; only the argument passes through from_pystr.
  return Function(from_pystr(text));
}

clock_forms::TimePoint time_point(int64_t microseconds) {
  // Python passes times as plain integer microseconds since the clock's epoch; for example,
  // 1500000 becomes a point 1.5 seconds after it.
  return clock_forms::TimePoint(std::chrono::microseconds(microseconds));
}

}  // namespace

PYBIND11_MODULE(_probe_paths, m) {
  kestrun::bind::init_host_services(m);
  m.def("fnmatch_translate", &text_function<lang::fnmatch_translate>);
  // fnmatchcase returns a bool, so it gets its own lambda; the name comes first and the pattern
  // second, as in Python's fnmatch.fnmatchcase.
  m.def("fnmatchcase", [](py::handle name, py::handle pattern) {
    return lang::fnmatchcase(from_pystr(name), from_pystr(pattern));
  });

  m.def("sha256_hex", &text_function<lang::sha256_hex>);
  m.def("md5_hex", &text_function<lang::md5_hex>);
  // uuid4 takes no input; only its result goes through to_pystr.
  m.def("uuid4", [] { return to_pystr(lang::uuid4()); });

  m.def("normalize", &text_function<path::normalize>);
  m.def("name", &text_function<path::name>);
  m.def("stem", &text_function<path::stem>);
  m.def("suffix", &text_function<path::suffix>);
  m.def("parent", &text_function<path::parent>);
  m.def("parts", &text_list_function<path::parts>);
  m.def("join", &text_pair_function<path::join>);
  m.def("relative_to", &text_pair_function<path::relative_to>);
  m.def("is_absolute", &text_predicate<path::is_absolute>);
  m.def("absolute", &text_function<path::absolute>);
  m.def("resolve", &text_function<path::resolve>);
  m.def("exists", &text_predicate<path::exists>);
  m.def("is_file", &text_predicate<path::is_file>);
  m.def("is_dir", &text_predicate<path::is_dir>);
  // File content is returned as bytes, not str, so it reaches Python undecoded; write_file
  // likewise accepts bytes and copies them whole.
  m.def("read_file", [](py::handle p) { return py::bytes(path::read_file(from_pystr(p))); });
  m.def("write_file", [](py::handle p, const py::bytes& content) {
    path::write_file(from_pystr(p), std::string(content));
  });
  m.def("make_dirs", [](py::handle p) { path::make_dirs(from_pystr(p)); });
  m.def("rglob_entries", &text_list_function<path::rglob_entries>);
  m.def("rglob_files", &text_list_function<path::rglob_files>);

  // The isoformat forms return their result to pybind11 directly, without to_pystr; only the
  // microsecond count is converted.
  m.def("isoformat_local", [](int64_t us) { return clock_forms::isoformat_local(time_point(us)); });
  m.def("isoformat_utc", [](int64_t us) { return clock_forms::isoformat_utc(time_point(us)); });
  m.def("isoformat_utc_naive",
        [](int64_t us) { return clock_forms::isoformat_utc_naive(time_point(us)); });
  // Unlike the isoformat forms, the format text goes in through from_pystr and the result comes
  // back through to_pystr.
  m.def("strftime_local", [](py::handle format, int64_t us) {
    return to_pystr(clock_forms::strftime_local(from_pystr(format), time_point(us)));
  });
  m.def("strftime_utc", [](py::handle format, int64_t us) {
    return to_pystr(clock_forms::strftime_utc(from_pystr(format), time_point(us)));
  });
  // These take no arguments and read the current clock, so their results differ from call to call.
  m.def("now_isoformat_local", &clock_forms::now_isoformat_local);
  m.def("now_isoformat_utc", &clock_forms::now_isoformat_utc);
  m.def("utcnow_isoformat", &clock_forms::utcnow_isoformat);
}
