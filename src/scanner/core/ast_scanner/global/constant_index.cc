/*
 * Adds one file's constants to the project-wide constant table. It parses the file, walks the
 * whole tree breadth first, and records each simple assignment to an upper-case name under
 * "module.NAME". Each entry holds the value's text, three hashes of it and a clipped copy. A later
 * assignment or a later file with the same qualified name replaces the earlier entry.
 */
#include "lang/text.h"
#include "lang/utf8.h"
#include "scanner/core/ast_scanner/detection/prompt_hashes.h"
#include "scanner/core/ast_scanner/global/file_collection.h"
#include "scanner/core/ast_scanner/global/indexes.h"
#include "scanner/core/ast_scanner/global/parsed_module.h"
#include "scanner/core/ast_scanner/logger.h"
#include "scanner/core/prompt_text.h"
#include "syntax/parser.h"
#include "syntax/walk.h"

namespace kestrun::scanner::ast_scanner::global {

namespace {

using syntax::Kind;
using syntax::Node;

constexpr int64_t kContentLength = 200;

// The text a constant's value stands for: literals as str() writes them, f-strings with their
// fields as {name} or {...}, a call by its first literal argument; anything else is empty.
std::string value_text(Node value) {
  if (value.is(Kind::Constant)) return value.constant().str();
  if (value.is(Kind::JoinedStr)) {
    std::string text;
    for (Node part : value.list("values")) {
      if (part.is(Kind::Constant)) {
        text += part.constant().str();
      } else if (Node field = part.field("value"); field.is(Kind::Name)) {
        text.push_back('{');
        text.append(field.text("id"));
        text.push_back('}');
      } else {
        text += "{...}";
      }
    }
    return text;
  }
  if (value.is(Kind::Call)) {
    syntax::NodeList args = value.list("args");
    // A call counts only when its first positional argument is a literal. Calls with no positional
    // arguments, or led by a variable, give empty text.
    if (!args.empty() && args.front().is(Kind::Constant)) return args.front().constant().str();
  }
  return "";
}

// Empty text keeps an empty hash, so a constant with no readable value carries "" in all three
// hash fields.
std::string hash_or_empty(std::string_view text) { return text.empty() ? "" : short_hash(text); }

lang::Value constant_entry(std::string_view file, std::string_view module_path,
                           std::string_view name, Node assignment) {
  const std::string text = value_text(assignment.field("value"));
  lang::Value entry = lang::Value::dict();
  lang::Dict& fields = entry.as_dict();
  fields.set("file", lang::Value(file));
  fields.set("module", lang::Value(module_path));
  fields.set("name", lang::Value(name));
  fields.set("value_hash", hash_or_empty(text));
  fields.set("value_hash_normalized", hash_or_empty(normalize_prompt_text(text)));
  fields.set("value_hash_template_normalized", hash_or_empty(template_prompt_text(text)));
  // The copy is clipped to 200 characters by code point, not by byte.
  fields.set("content", lang::utf8::slice(text, 0, kContentLength));
  fields.set("line", lang::or_none(assignment.line()));
  return entry;
}

}  // namespace

void index_constants(AnalyzerState& state, const IndexedFile& file) {
  const std::string relative = settled_relative_path(state.root_path, file);
  try {
    ParsedModule parsed(file);
    const std::string module_path = relative_module_path(state.root_path, file.file_path);
    lang::Dict& constants = state.constant_table.as_dict();
    // The breadth-first walk enters every scope, so an upper-case assignment inside a function or
    // class also lands in the table under the module's prefix.
    for (Node node : syntax::walk_breadth_first(parsed.root())) {
      if (!node.is(Kind::Assign)) continue;
      for (Node target : node.list("targets")) {
        // Tuple and attribute targets are skipped. Each plain name in a chained assignment such as
        // A = B = "x" gets its own entry with the same value.
        if (!target.is(Kind::Name) || !lang::text::isupper(target.text("id"))) continue;
        const std::string name(target.text("id"));
        constants.set(module_path + "." + name, constant_entry(relative, module_path, name, node));
      }
    }
  } catch (const syntax::ParseError& error) {
    // Only plain syntax errors are logged and skipped. Recursion and memory parse errors propagate
    // to the caller.
    if (error.kind() != syntax::ParseError::Kind::Syntax) throw;
    module_logger().warning("Syntax error parsing constants in " + file.file_path);
  }
}

}  // namespace kestrun::scanner::ast_scanner::global
