// Digest parsing, file classification and the extractors: argument conversion only.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/py_debug_mode.h"
#include "host/py_value.h"
#include "scanner/core/gitingest_preprocessor/code_context.h"
#include "scanner/core/gitingest_preprocessor/config_schema.h"
#include "scanner/core/gitingest_preprocessor/dependencies.h"
#include "scanner/core/gitingest_preprocessor/digest_parser.h"
#include "scanner/core/gitingest_preprocessor/file_classification.h"
#include "scanner/core/gitingest_preprocessor/markdown_sections.h"
#include "scanner/core/gitingest_preprocessor/primitives.h"
#include "scanner/core/gitingest_preprocessor/prompt_blocks.h"
#include "scanner/core/gitingest_preprocessor/prompt_dedupe.h"
#include "scanner/core/gitingest_preprocessor/tags_hints.h"

namespace kestrun::bind {

namespace gp = scanner::gitingest_preprocessor;

namespace {

// The module's own name: its attributes are looked up at call time, so a caller that rebinds
// `_get_debug_mode` or `_debug_print` changes every debug line.
std::string& module_name() {
  // A function-local static, set by bind_extractors before any binding can run, and read by every
  // debug lookup.
  static std::string name;
  return name;
}

py::object module_attribute(const char* name) {
  return py::module_::import(module_name().c_str()).attr(name);
}

py::list to_pylist(const std::vector<std::string>& texts) {
  py::list list;
  for (const std::string& text : texts) list.append(to_pystr(text));
  return list;
}

// Any int: one beyond 64 bits lies before the text's start or past its end either way.
int64_t clamped_int64(py::handle number) {
  // For example, 2**70 clamps to INT64_MAX and -2**70 to INT64_MIN.
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  // A result of -1 is a valid value unless an error is set. A set error, such as a non-int
  // argument, raises here.
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0) return overflow > 0 ? INT64_MAX : INT64_MIN;
  return value;
}

void debug_print(py::handle message) { print_when_module_debug(module_name(), message); }

bool is_denylisted_identifier(py::handle variable_name) {
  // A falsy name, such as None or an empty string, is never denylisted and is not converted.
  if (!is_true(variable_name)) return false;
  return gp::is_denylisted_identifier(from_pystr(variable_name));
}

py::object compute_hashes(py::handle content, py::handle normalize, py::handle template_normalize) {
  return to_python(
      gp::compute_hashes(from_pystr(content), is_true(normalize), is_true(template_normalize)));
}

py::list dedupe_prompt_blocks(py::handle artifacts) {
  // Read once: reading a record may run Python code (a Mapping's own lookups), which may change
  // the caller's list before the kept ones are taken from it.
  const std::vector<py::object> records = held_items(artifacts);
  lang::List values;
  for (const py::object& record : records) values.push_back(from_python(record));
  py::list kept;
  for (size_t i : gp::surviving_prompt_blocks(values)) kept.append(records[i]);
  return kept;
}

py::list split_markdown_prompt_sections(py::handle content) {
  py::list sections;
  for (const auto& [name, text] : gp::split_markdown_prompt_sections(from_pystr(content))) {
    // Each section becomes a (name, text) tuple.
    sections.append(py::make_tuple(to_pystr(name), to_pystr(text)));
  }
  return sections;
}

py::tuple extract_dependencies(py::handle content, py::handle file_path) {
  // `names` and `stdlib_flags` run in parallel, and Python gets them as two lists of equal length.
  auto [names, stdlib_flags] = gp::extract_dependencies(from_pystr(content), from_pystr(file_path));
  py::list flags;
  for (bool flag : stdlib_flags) flags.append(py::bool_(flag));
  return py::make_tuple(to_pylist(names), flags);
}

py::object find_variable_for_block(py::handle content, py::handle block_content) {
  std::optional<std::string> name =
      gp::find_variable_for_block(from_pystr(content), from_pystr(block_content));
  // None when the core finds no variable for the block.
  return name ? py::object(to_pystr(*name)) : py::object(py::none());
}

}  // namespace

void bind_extractors(py::module_& m) {
  // Recorded before anything else, since the debug printer and `debug_print` both read it.
  module_name() = py::str(m.attr("__name__"));
  // The core's debug lines go through the module's current `_debug_print`, looked up on each line.
  gp::set_debug_printer(
      [](std::string_view message) { module_attribute("_debug_print")(to_pystr(message)); });

  // A Python set built once at load from the core's identifier list and exported as
  // DENYLIST_IDENTIFIERS.
  py::set denylist;
  for (std::string_view name : gp::kDenylistIdentifiers) denylist.add(to_pystr(name));

  m.def("_get_debug_mode", &tracing_debug_mode);
  m.def("_debug_print", &debug_print, py::arg("message"));
  m.attr("DENYLIST_IDENTIFIERS") = denylist;
  m.def("is_denylisted_identifier", &is_denylisted_identifier, py::arg("variable_name"));
  m.def(
      "sha256_text", [](py::handle text) { return to_pystr(gp::sha256_text(from_pystr(text))); },
      py::arg("text"));
  m.def(
      "normalize_text",
      [](py::handle text) {
        return to_pystr(kestrun::scanner::normalize_prompt_text(from_pystr(text)));
      },
      py::arg("text"));
  // By default text is normalized and template normalization is off.
  m.def("compute_hashes", &compute_hashes, py::arg("content"), py::arg("normalize") = true,
        py::arg("template_normalize") = false);
  m.def(
      "parse_gitingest_output",
      [](py::handle txt_path) {
        return to_python(gp::parse_gitingest_output(from_pypath(txt_path)));
      },
      py::arg("txt_path"));
  m.def(
      "classify_file_type",
      [](py::handle file_path) { return to_pystr(gp::classify_file_type(from_pystr(file_path))); },
      py::arg("file_path"));
  m.def(
      "extract_prompt_blocks",
      [](py::handle content, py::handle file_path) {
        // The core's list is wrapped in a shared lang::Value, so it converts as one Python list.
        return to_python(lang::Value(std::make_shared<lang::List>(
            gp::extract_prompt_blocks(from_pystr(content), from_pystr(file_path)))));
      },
      py::arg("content"), py::arg("file_path"));
  m.def("dedupe_prompt_blocks", &dedupe_prompt_blocks, py::arg("artifacts"));
  m.def("split_markdown_prompt_sections", &split_markdown_prompt_sections, py::arg("content"));
  m.def(
      "extract_config_keys",
      [](py::handle content, py::handle file_path) {
        return to_pylist(gp::extract_config_keys(from_pystr(content), from_pystr(file_path)));
      },
      py::arg("content"), py::arg("file_path"));
  m.def(
      "extract_schema_entities",
      [](py::handle content, py::handle file_path) {
        return to_pylist(gp::extract_schema_entities(from_pystr(content), from_pystr(file_path)));
      },
      py::arg("content"), py::arg("file_path"));
  m.def("extract_dependencies", &extract_dependencies, py::arg("content"), py::arg("file_path"));
  m.def(
      "extract_compliance_tags",
      [](py::handle content, py::handle file_path) {
        return to_pylist(gp::extract_compliance_tags(from_pystr(content), from_pystr(file_path)));
      },
      py::arg("content"), py::arg("file_path"));
  m.def(
      "extract_symbolic_hints",
      [](py::handle content, py::handle file_path, py::handle file_type) {
        return to_python(gp::extract_symbolic_hints(from_pystr(content), from_pystr(file_path),
                                                    from_pystr(file_type)));
      },
      py::arg("content"), py::arg("file_path"), py::arg("file_type"));
  m.def(
      "find_function_context",
      [](py::handle content, py::handle block_start_pos) {
        // The start position is clamped to int64, so an oversized int reaches the core as an
        // extreme value rather than raising.
        return to_pystr(
            gp::find_function_context(from_pystr(content), clamped_int64(block_start_pos)));
      },
      py::arg("content"), py::arg("block_start_pos"));
  m.def("find_variable_for_block", &find_variable_for_block, py::arg("content"),
        py::arg("block_content"));
}

}  // namespace kestrun::bind
