/*
 * Turns signature records into context records. The file is parsed once, or a given tree is
 * reused. Its non-generic top-level imports are gathered breadth-first and its text is split into
 * lines. Then each signature dict is copied and given the stage, imports, module, decorators,
 * enclosing class, the comments above it and an inferred role. extract_context wraps the whole
 * pass: any runtime_error is logged and the input list is handed back unchanged. The helpers raise
 * the same error kinds and messages that the interpreted code would give for the same bad input.
 */
#include "scanner/core/ast_scanner/signatures/context.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/int_arithmetic.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "scanner/core/ast_scanner/logger.h"
#include "scanner/core/ast_scanner/signatures/naming.h"
#include "scanner/core/ast_scanner/signatures/roles.h"
#include "syntax/parser.h"
#include "syntax/walk.h"

namespace kestrun::scanner::ast_scanner {

namespace {

using syntax::Kind;
using syntax::Node;

// Imports too common to say anything about a definition.
constexpr std::array<std::string_view, 19> kGenericImports = {
    "os",        "sys",      "typing", "re",          "json",   "collections", "itertools",
    "functools", "datetime", "time",   "math",        "random", "pathlib",     "logging",
    "warnings",  "abc",      "enum",   "dataclasses", "copy"};

bool is_generic_import(std::string_view name) {
  return std::find(kGenericImports.begin(), kGenericImports.end(), name) != kGenericImports.end();
}

// Keeps the text up to the first dot; with no dot, find gives npos and the whole text stays, e.g.
// "a.b.c" gives "a" and "numpy" gives "numpy".
std::string_view first_component(std::string_view dotted) {
  return dotted.substr(0, dotted.find('.'));
}

// A missing key throws KeyError with the key as its message, as a dict subscript would.
const lang::Value& required(const lang::Dict& record, std::string_view key) {
  const lang::Value* value = record.find(key);
  if (!value) throw lang::PyError(lang::PyErrorKind::KeyError, std::string(key));
  return *value;
}

// Splits on '\n' alone: "a\nb" gives two lines, a trailing newline adds a final empty line, and ""
// gives one empty line.
std::vector<std::string_view> split_lines(std::string_view source) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t at = source.find('\n'); at != std::string_view::npos;
       at = source.find('\n', at + 1)) {
    lines.push_back(source.substr(start, at - start));
    start = at + 1;
  }
  lines.push_back(source.substr(start));
  return lines;
}

// The innermost class of a method: the next-to-last part of its qualified name.
lang::Value class_context(const lang::Dict& record) {
  // Only a symbol_kind equal to the string "method" yields a class; any other value, non-strings
  // included, gives None.
  const lang::Value& kind = required(record, "symbol_kind");
  if (!kind.is_str() || kind.as_str() != "method") return lang::Value();
  const lang::Value& qualified = required(record, "qualified_name");
  if (!qualified.is_str()) {
    throw lang::PyError(
        lang::PyErrorKind::AttributeError,
        "'" + std::string(lang::type_name(qualified)) + "' object has no attribute 'split'");
  }
  // E.g. "pkg.mod.Outer.Inner.run" gives "Inner"; a name with no dot has one part and gives None.
  std::vector<std::string> parts = lang::text::split(qualified.as_str(), ".");
  if (parts.size() < 2) return lang::Value();
  return lang::Value(std::move(parts[parts.size() - 2]));
}

// `lineno - 4` and the range over it take ints only.
void require_line_number(const lang::Value& line) {
  // Ints of any size pass. A float raises the TypeError that range() gives, and any other type
  // raises the error of subtracting 4 from it.
  if (lang::is_int_like(line)) return;
  if (line.is_float()) {
    throw lang::PyError(lang::PyErrorKind::TypeError,
                        "'float' object cannot be interpreted as an integer");
  }
  lang::dynamic::raise_unsupported_subtraction(line, lang::Value(4));
}

// The error's own text as the interpreter's str() gives it.
std::string error_text(const std::runtime_error& error) {
  // The str() of a KeyError is the repr of its key, so the logged text is quoted, e.g. 'line'.
  if (const auto* py_error = dynamic_cast<const lang::PyError*>(&error);
      py_error && py_error->kind() == lang::PyErrorKind::KeyError) {
    return lang::repr_str(py_error->what());
  }
  return error.what();
}

lang::Value build_contexts(std::string_view file_path,
                           const std::optional<std::string>& module_name,
                           const lang::Value& signatures, std::string_view source,
                           const syntax::Tree* tree) {
  // own holds a tree only when the caller gave none; tree then points into it for the rest of the
  // call.
  syntax::Tree own;
  if (!tree) {
    own = syntax::parse(source, file_path);
    tree = &own;
  }
  const lang::Value imports = extract_imports(tree->root());
  const std::vector<std::string_view> lines = split_lines(source);
  const lang::Value module_context = module_name ? lang::Value(*module_name) : lang::Value();
  // Built once per file; infer is called last, with every other key already set, so the role can
  // see them all.
  RoleInference roles(source);
  lang::Value contexts = lang::Value::list();
  for (const lang::Value& signature : signatures.as_list()) {
    // A non-dict entry aborts the whole batch, and extract_context then returns the input
    // unchanged.
    if (!signature.is_dict()) {
      throw lang::PyError(
          lang::PyErrorKind::AttributeError,
          "'" + std::string(lang::type_name(signature)) + "' object has no attribute 'copy'");
    }
    const lang::Dict& fields = signature.as_dict();
    lang::Value context = lang::Value::dict();
    lang::Dict& out = context.as_dict();
    // Copies each top-level entry, so the keys set below replace any same-named keys from the
    // signature.
    for (const auto& entry : fields) out.set(entry.key, entry.value);
    out.set("stage", "context");
    out.set("imports_context", imports);
    out.set("module_context", module_context);
    const lang::Value* decorators = fields.find("decorators");
    // Class records carry no "decorators" key and get an empty list.
    out.set("decorators_context", decorators ? *decorators : lang::Value::list());
    out.set("class_context", class_context(fields));
    // A record without "line" raises KeyError, which fails the whole batch.
    out.set("comments_before", extract_comments_before(lines, required(fields, "line")));
    out.set("role", roles.infer(context));
    contexts.append(std::move(context));
  }
  return contexts;
}

}  // namespace

lang::Value extract_context(std::string_view file_path,
                            const std::optional<std::string>& module_name,
                            const lang::Value& signatures, std::string_view source,
                            const syntax::Tree* tree) {
  try {
    return build_contexts(file_path, module_name, signatures, source, tree);
  } catch (const std::runtime_error& error) {
    // Ordinary errors only: the interpreter's interrupts and exit requests pass.
    module_logger().error("Error extracting context: " + error_text(error));
    // Partial results are dropped: the original signatures come back.
    return signatures;
  }
}

lang::Value extract_contexts(std::string_view file_path, const lang::Value& signatures,
                             std::string_view source, const syntax::Tree* tree) {
  return extract_context(file_path, extract_module_name(file_path), signatures, source, tree);
}

lang::Value extract_imports(Node module) {
  lang::Value out = lang::Value::list();
  std::unordered_set<std::string> seen;
  auto add = [&](std::string_view candidate) {
    if (is_generic_import(candidate)) return;
    if (seen.emplace(candidate).second) out.append(std::string(candidate));
  };
  // Breadth-first order means shallow imports come first; each package is listed only at its first
  // sighting.
  for (Node node : syntax::walk_breadth_first(module)) {
    if (node.is(Kind::Import)) {
      // "import a.b as c" records "a".
      for (Node alias : node.list("names")) add(first_component(alias.text("name")));
    } else if (node.is(Kind::ImportFrom)) {
      std::optional<std::string_view> from = node.str("module");
      // An ImportFrom with no module name, or an empty one, adds nothing.
      if (from && !from->empty()) add(first_component(*from));
    }
  }
  return out;
}

lang::Value extract_comments_before(const std::vector<std::string_view>& source_lines,
                                    const lang::Value& lineno) {
  require_line_number(lineno);
  lang::Value out = lang::Value::list();
  // range(max(0, lineno - 4), lineno) without the indexes past the last line.
  const size_t end = lang::clamped_position(lineno, source_lines.size());
  for (size_t i =
           lang::clamped_position(lang::subtract_ints(lineno, lang::Value(4)), source_lines.size());
       i < end; ++i) {
    std::string line = lang::text::strip(source_lines[i]);
    // Only lines that are wholly comments count; a comment after code on the same line is skipped.
    if (!lang::text::startswith(line, "#")) continue;
    // Every leading '#' is removed, so "## note" becomes "note", and a line of bare '#' gives
    // nothing.
    std::string comment = lang::text::strip(lang::text::lstrip(line, "#"));
    if (!comment.empty()) out.append(std::move(comment));
  }
  return out;
}

}  // namespace kestrun::scanner::ast_scanner
