// Test-only: exposes the syntax trees to pytest so they can be compared with the
// interpreter's `ast` on the same sources.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "host/module_init.h"
#include "host/py_value.h"
#include "host/syntax_tree.h"
#include "syntax/parser.h"

namespace py = pybind11;
using kestrun::bind::from_pystr;
using kestrun::bind::to_pystr;
using namespace kestrun::syntax;

namespace {

py::object constant_to_python(const Constant& c) {
  switch (c.type()) {
    case Constant::Type::None:
      return py::none();
    case Constant::Type::Bool:
      return py::bool_(c.as_bool());
    case Constant::Type::Int:
      if (c.fits_int64()) return py::int_(c.as_int());
      return py::reinterpret_steal<py::object>(PyLong_FromString(c.text().c_str(), nullptr, 10));
    case Constant::Type::Float:
      return py::float_(c.as_float());
    case Constant::Type::Complex:
      return py::reinterpret_steal<py::object>(PyComplex_FromDoubles(c.real(), c.imag()));
    case Constant::Type::Str:
      return to_pystr(c.text());
    case Constant::Type::Bytes:
      return py::bytes(c.text());
    case Constant::Type::Ellipsis:
      return py::ellipsis();
  }
  return py::none();
}

py::object position_of(Node node) {
  if (!node.has_position()) return py::none();
  auto part = [](int32_t v) -> py::object {
    return v == Position::kAbsent ? py::object(py::none()) : py::int_(v);
  };
  return py::make_tuple(part(node.lineno()), part(node.col_offset()), part(node.end_lineno()),
                        part(node.end_col_offset()));
}

// (kind, [field values in field order], position or None), the shape the tests build
// from the interpreter's nodes.
py::object dump(Node node) {
  if (!node) return py::none();
  py::list fields;
  const KindInfo& kind = info(node.kind());
  for (size_t i = 0; i < kind.fields.size(); ++i) {
    switch (kind.fields[i].type) {
      case FieldType::Node:
      case FieldType::OptNode:
        fields.append(dump(node.field_at(i)));
        break;
      case FieldType::NodeList: {
        py::list items;
        for (Node item : node.list_at(i)) items.append(dump(item));
        fields.append(items);
        break;
      }
      case FieldType::Str:
      case FieldType::OptStr: {
        auto text = node.str_at(i);
        fields.append(text ? py::object(to_pystr(*text)) : py::object(py::none()));
        break;
      }
      case FieldType::StrList: {
        py::list items;
        for (std::string_view text : node.strs_at(i)) items.append(to_pystr(text));
        fields.append(items);
        break;
      }
      case FieldType::Int:
      case FieldType::OptInt: {
        auto value = node.integer_at(i);
        fields.append(value ? py::object(py::int_(*value)) : py::object(py::none()));
        break;
      }
      case FieldType::Constant:
        fields.append(constant_to_python(node.constant()));
        break;
    }
  }
  return py::make_tuple(std::string(node.kind_name()), fields, position_of(node));
}

}  // namespace

PYBIND11_MODULE(_probe_syntax, m) {
  kestrun::bind::init_host_services();
  m.def(
      "dump",
      [](const std::string& source, const std::string& filename) {
        Tree tree = parse(source, filename);
        return dump(tree.root());
      },
      py::arg("source"), py::arg("filename") = "<unknown>");
  m.def("dump_node", [](py::handle node) {
    Tree tree = kestrun::bind::from_python_node(node);
    return dump(tree.root());
  });
  // (kind, message) of the parser's failure, or None when the source parses.
  m.def("parse_failure", [](py::handle source) -> py::object {
    try {
      parse(from_pystr(source));
      return py::none();
    } catch (const ParseError& e) {
      const char* kinds[] = {"syntax", "recursion", "memory"};
      return py::make_tuple(kinds[static_cast<int>(e.kind())], e.what());
    }
  });
  m.def("node_count", [](const std::string& source) { return parse(source).size(); });
}
