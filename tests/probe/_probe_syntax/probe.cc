// Test-only: exposes the syntax trees to pytest so they can be compared with the
// interpreter's `ast` on the same sources.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "host/module_init.h"
#include "host/py_value.h"
#include "host/syntax_tree.h"
#include "lang/errors.h"
#include "syntax/docstring.h"
#include "syntax/parser.h"
#include "syntax/segment.h"
#include "syntax/unparse.h"
#include "syntax/walk.h"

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
      // hex() text: base 0 reads its prefix and sign.
      return py::reinterpret_steal<py::object>(PyLong_FromString(c.text().c_str(), nullptr, 0));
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

// Returns None for a node without a position; otherwise a 4-tuple (lineno, col_offset, end_lineno,
// end_col_offset) in which each part equal to Position::kAbsent becomes None, so a node with a
// start but no end yields e.g. (3, 4, None, None).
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
  // A null node, such as an absent OptNode field, dumps as None so it lines up with the None the
  // interpreter's node carries.
  if (!node) return py::none();
  py::list fields;
  const KindInfo& kind = info(node.kind());
  // Walks the kind's field table, so the fields list follows the declared field order and each
  // field type is mapped to its Python form.
  for (size_t i = 0; i < kind.fields.size(); ++i) {
    switch (kind.fields[i].type) {
      case FieldType::Node:
      case FieldType::OptNode:
        // Child nodes recurse, so the nesting of the result follows the nesting of the tree.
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
        // An absent optional string becomes None rather than an empty string.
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
        // A Constant field is read from node.constant() instead of by index, since the node holds
        // a single constant value.
        fields.append(constant_to_python(node.constant()));
        break;
    }
  }
  return py::make_tuple(std::string(node.kind_name()), fields, position_of(node));
}

// The per-node record shared by walk, preorder and views: kind name and position only, with no
// fields, unlike dump.
py::tuple kind_and_position(Node node) {
  py::object position = position_of(node);
  return py::make_tuple(std::string(node.kind_name()), position);
}

// Visitor that appends every entered node to order and returns true so walk_preorder descends into
// each child; order is the NodeVisitor-style sequence the tests compare.
class Recorder : public Visitor {
 public:
  bool enter(Node node) override {
    order.append(kind_and_position(node));
    return true;
  }
  py::list order;
};

// Every expression's unparse in ast.walk order; the kind of error where one is raised.
py::list unparse_expressions(const Tree& tree, int max_depth) {
  py::list out;
  // walk_breadth_first gives ast.walk order; nodes that are not expressions are skipped, so out
  // holds one entry per expression.
  for (Node node : walk_breadth_first(tree.root())) {
    if (!node.is_expr()) continue;
    // A PyError is recorded in place instead of propagating, so one failing expression does not
    // hide the others; a RecursionError is reduced to its name, and any other error keeps its
    // message.
    try {
      out.append(to_pystr(unparse(node, max_depth)));
    } catch (const kestrun::lang::PyError& e) {
      bool recursion = e.kind() == kestrun::lang::PyErrorKind::RecursionError;
      out.append(py::make_tuple("error", recursion ? std::string("RecursionError") : e.what()));
    }
  }
  return out;
}

}  // namespace

// Host services are set up before any function is registered.
PYBIND11_MODULE(_probe_syntax, m) {
  kestrun::bind::init_host_services(m);
  m.def(
      "dump",
      [](const std::string& source, const std::string& filename) {
        Tree tree = parse(source, filename);
        return dump(tree.root());
      },
      py::arg("source"), py::arg("filename") = "<unknown>");
  m.def("dump_node", [](py::handle node) {
    // Converts an interpreter ast node into a Tree, so the dump can be checked from the Python
    // side as well as from parsed source.
    Tree tree = kestrun::bind::from_python_node(node);
    return dump(tree.root());
  });
  // (kind, message) of the parser's failure, or None when the source parses.
  m.def("parse_failure", [](py::handle source) -> py::object {
    try {
      // The parsed tree is discarded; only whether parse throws matters here.
      parse(from_pystr(source));
      return py::none();
    } catch (const ParseError& e) {
      // Indexed by the numeric value of e.kind(), so this array's order must match the ParseError
      // kind enumerators: 0 syntax, 1 recursion, 2 memory.
      const char* kinds[] = {"syntax", "recursion", "memory"};
      return py::make_tuple(kinds[static_cast<int>(e.kind())], e.what());
    }
  });
  m.def("walk", [](const std::string& source) {
    Tree tree = parse(source);
    py::list order;
    for (Node node : walk_breadth_first(tree.root())) order.append(kind_and_position(node));
    return order;
  });
  m.def(
      "preorder",
      [](const std::string& source, int max_depth) {
        Tree tree = parse(source);
        Recorder recorder;
        // The default max_depth of 1 << 30 (1073741824) acts as no limit; completed is false when
        // the walk stopped early, and order then holds only the nodes entered before it stopped.
        bool completed = walk_preorder(tree.root(), recorder, max_depth) == WalkOutcome::Completed;
        return py::make_tuple(recorder.order, completed);
      },
      py::arg("source"), py::arg("max_depth") = 1 << 30);
  m.def(
      "unparse_all",
      [](const std::string& source, int max_depth) {
        // The parsed Tree is a temporary that lives until the end of this full expression, which
        // is long enough for unparse_expressions to finish with it.
        return unparse_expressions(parse(source), max_depth);
      },
      py::arg("source"), py::arg("max_depth") = kDefaultUnparseDepth);
  m.def("unparse_node", [](py::handle node) {
    // The converted Tree is likewise a temporary that stays alive until unparse has returned.
    return to_pystr(unparse(kestrun::bind::from_python_node(node).root()));
  });
  // Docstrings of the module, classes and functions in ast.walk order.
  m.def(
      "docstrings",
      [](const std::string& source, bool clean) {
        Tree tree = parse(source);
        py::list out;
        for (Node node : walk_breadth_first(tree.root())) {
          // Only Module, ClassDef, FunctionDef and AsyncFunctionDef are asked for a docstring, so
          // the list has one entry per such node, None where it has none.
          if (!node.is(Kind::Module) && !node.is(Kind::ClassDef) && !node.is(Kind::FunctionDef) &&
              !node.is(Kind::AsyncFunctionDef)) {
            continue;
          }
          auto doc = get_docstring(node, clean);
          out.append(doc ? py::object(to_pystr(*doc)) : py::object(py::none()));
        }
        return out;
      },
      py::arg("source"), py::arg("clean") = true);
  m.def("docstring_of", [](py::handle node) -> py::object {
    // Uses get_docstring's default clean argument, unlike the docstrings binding, which passes
    // clean through.
    auto doc = get_docstring(kestrun::bind::from_python_node(node).root());
    return doc ? py::object(to_pystr(*doc)) : py::object(py::none());
  });
  m.def("cleandoc", [](py::handle text) { return to_pystr(cleandoc(from_pystr(text))); });
  // Source segments of every `step`-th node in ast.walk order.
  m.def("segments", [](py::handle source_object, size_t step) {
    std::string source = from_pystr(source_object);
    Tree tree = parse(source);
    py::list out;
    std::vector<Node> order = walk_breadth_first(tree.root());
    // Takes indexes 0, step, 2*step and so on; for example, step 3 over 7 nodes samples nodes 0, 3
    // and 6.
    for (size_t i = 0; i < order.size(); i += step) {
      auto segment = get_source_segment(source, order[i]);
      out.append(segment ? py::object(to_pystr(*segment)) : py::object(py::none()));
    }
    return out;
  });
  m.def("segment_of", [](py::handle source, py::handle node) -> py::object {
    auto segment =
        get_source_segment(from_pystr(source), kestrun::bind::from_python_node(node).root());
    return segment ? py::object(to_pystr(*segment)) : py::object(py::none());
  });
  // One parse, every view the differential tests compare: ast.walk order, NodeVisitor
  // order, each expression's unparse, the docstrings, and a sample of source segments.
  m.def("views", [](py::handle source_object, size_t segment_every) {
    // All the views come from this one parse and one breadth-first order, so they describe the
    // same tree.
    std::string source = from_pystr(source_object);
    Tree tree = parse(source);
    std::vector<Node> order = walk_breadth_first(tree.root());
    py::dict out;
    py::list walk;
    py::list docstrings;
    py::list segments;
    for (size_t i = 0; i < order.size(); ++i) {
      Node node = order[i];
      walk.append(kind_and_position(node));
      if (node.is(Kind::Module) || node.is(Kind::ClassDef) || node.is(Kind::FunctionDef) ||
          node.is(Kind::AsyncFunctionDef)) {
        auto doc = get_docstring(node);
        docstrings.append(doc ? py::object(to_pystr(*doc)) : py::object(py::none()));
      }
      // Samples segments the same way segments does; segment_every 2 takes nodes 0, 2, 4 and so
      // on.
      if (i % segment_every == 0) {
        auto segment = get_source_segment(source, node);
        segments.append(segment ? py::object(to_pystr(*segment)) : py::object(py::none()));
      }
    }
    Recorder recorder;
    // The walk outcome is ignored here, unlike in preorder, so a stopped walk shows up only as a
    // shorter order.
    walk_preorder(tree.root(), recorder, 1 << 30);
    out["walk"] = walk;
    out["preorder"] = recorder.order;
    // Always uses kDefaultUnparseDepth, since views takes no depth argument.
    out["unparse"] = unparse_expressions(tree, kDefaultUnparseDepth);
    out["docstrings"] = docstrings;
    out["segments"] = segments;
    return out;
  });
  m.def("visitor_depth_limit",
        [](int recursion_limit) { return visitor_depth_limit(recursion_limit); });
  m.def(
      "node_count",
      [](const std::string& source, const std::string& filename) {
        // The result is the node count of the parsed tree.
        return parse(source, filename).size();
      },
      py::arg("source"), py::arg("filename") = "<unknown>");
}
