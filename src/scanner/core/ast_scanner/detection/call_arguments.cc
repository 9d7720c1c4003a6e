/*
 * Turns one call node's arguments into a record dict. The record holds the rendered positional and
 * keyword texts, the constants found directly in the arguments, the variable names they use and,
 * for each argument, the names nested deeper inside it. ArgumentRenderer renders each argument and
 * collects its direct constants and variables in UniqueTexts, which keeps first occurrences in
 * order. extract_nested_variables does the deeper search through the kinds that
 * push_searched_children enters. Keyword quotes are stripped only once every argument is rendered.
 * literal_text reads a rendering back as literal text, and rendering_may_fail flags calls whose
 * rendering can throw.
 */
#include "scanner/core/ast_scanner/detection/call_arguments.h"

#include <exception>
#include <optional>
#include <unordered_set>
#include <utility>

#include "lang/dynamic_access.h"
#include "lang/repr.h"
#include "lang/utf8.h"
#include "scanner/core/ast_scanner/detection/call_names.h"
#include "syntax/unparse.h"

namespace kestrun::scanner::ast_scanner {

namespace {

using syntax::Kind;
using syntax::Node;

// Keeps the first occurrence of every text; names may be None where the tree holds None.
class UniqueTexts {
 public:
  void add(const std::optional<std::string>& text) {
    // For a text, the set insert reports whether it is new. For None, the exchange sets seen_none_
    // and reports whether it was already set, so at most one None is kept.
    if (text ? seen_.emplace(*text).second : !std::exchange(seen_none_, true)) {
      order_.push_back(text);
    }
  }
  void add_all(const std::vector<std::optional<std::string>>& texts) {
    for (const std::optional<std::string>& text : texts) add(text);
  }
  const std::vector<std::optional<std::string>>& texts() const { return order_; }
  lang::Value list() const {
    lang::Value list = lang::Value::list();
    list.as_list().reserve(order_.size());
    // or_none turns an empty optional into None in the output list.
    for (const std::optional<std::string>& text : order_) list.append(lang::or_none(text));
    return list;
  }

 private:
  std::unordered_set<std::string> seen_;
  bool seen_none_ = false;
  std::vector<std::optional<std::string>> order_;
};

// The kinds whose children the name search enters, pushed so they pop in the order the
// search visits them.
void push_searched_children(Node node, std::vector<Node>& pending) {
  std::vector<Node> children;
  switch (node.kind()) {
    case Kind::Dict:
      for (Node key : node.list("keys")) {
        // A dict key is null for a ** unpacking entry, so only the keys that are present are
        // pushed; every value is pushed.
        if (key) children.push_back(key);
      }
      for (Node value : node.list("values")) children.push_back(value);
      break;
    case Kind::List:
    case Kind::Tuple:
      for (Node element : node.list("elts")) children.push_back(element);
      break;
    case Kind::Call:
      for (Node arg : node.list("args")) children.push_back(arg);
      // Only keyword values are searched; keyword names are not variables.
      for (Node keyword : node.list("keywords")) children.push_back(keyword.field("value"));
      break;
    case Kind::Subscript:
      children = {node.field("value"), node.field("slice")};
      break;
    case Kind::BinOp:
      children = {node.field("left"), node.field("right")};
      break;
    case Kind::JoinedStr:
      for (Node part : node.list("values")) {
        // Only the expressions inside an f-string's braces are searched, not its literal parts.
        if (part.is(Kind::FormattedValue)) children.push_back(part.field("value"));
      }
      break;
    case Kind::IfExp:
      children = {node.field("test"), node.field("body"), node.field("orelse")};
      break;
    default:
      break;
  }
  // Pushed in reverse because pending is a stack, so the first child pops first and the search
  // runs depth-first, left to right.
  for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
}

std::string unparse_or_placeholder(Node node, int depth) {
  try {
    // Any exception from the unparser becomes "<expr>" instead of ending the extraction.
    return syntax::unparse(node, depth);
  } catch (const std::exception&) {
    return "<expr>";
  }
}

// Renders one argument, recording its direct constants and variable names on the way.
class ArgumentRenderer {
 public:
  ArgumentRenderer(const lang::Dict& imports, int depth) : imports_(imports), depth_(depth) {}

  // None only for a name that holds None.
  std::optional<std::string> render(Node value) {
    // None, or a value that is no node: an expression the unparser fails on.
    if (!value) return unparse_or_placeholder(value, depth_);
    switch (value.kind()) {
      case Kind::Constant: {
        const syntax::Constant& constant = value.constant();
        if (constant.is_str()) {
          constants.add(constant.text());
          // A string constant is recorded by its text but rendered as its repr, quotes included;
          // the keyword texts lose those quotes later.
          return constant.repr();
        }
        // Other constants record and render the same text; the number 3 gives "3" for both.
        std::string text = constant.str();
        constants.add(text);
        return text;
      }
      case Kind::Name: {
        // The id may be absent, which is the only way render yields an empty optional.
        std::optional<std::string> id = std::optional<std::string>(value.str("id"));
        variables.add(id);
        return id;
      }
      case Kind::Attribute: {
        // Walks a.b.c down to a; only a plain-name root counts as a variable, so f().x records
        // nothing.
        Node root = value;
        while (root.is(Kind::Attribute)) root = root.field("value");
        if (root.is(Kind::Name)) variables.add(std::optional<std::string>(root.str("id")));
        return get_full_attribute_name(value);
      }
      case Kind::Call: {
        std::optional<CallInfo> info = extract_call_info(value, imports_);
        // Renders just the callee, so a nested call is not expanded; a call whose info can't be
        // extracted renders as "<call>".
        return info ? info->callee : "<call>";
      }
      case Kind::List:
      case Kind::Tuple:
      case Kind::Dict: {
        std::vector<std::optional<std::string>> nested;
        // The names nested in a container are recorded as direct variables too, and the container
        // itself is rendered in full.
        extract_nested_variables(value, nested);
        variables.add_all(nested);
        return syntax::unparse(value, depth_);  // a failure here reaches the caller
      }
      default:
        return unparse_or_placeholder(value, depth_);
    }
  }

  UniqueTexts constants;
  UniqueTexts variables;

 private:
  const lang::Dict& imports_;
  int depth_;
};

lang::Value unique_list(const std::vector<std::optional<std::string>>& found) {
  UniqueTexts unique;
  // Deduplicates within one argument, keeping first occurrences.
  unique.add_all(found);
  return unique.list();
}

}  // namespace

void extract_nested_variables(Node node, std::vector<std::optional<std::string>>& variables) {
  // Iterates with an explicit stack instead of recursing.
  std::vector<Node> pending{node};
  while (!pending.empty()) {
    Node current = pending.back();
    pending.pop_back();
    if (current.is(Kind::Name)) {
      variables.push_back(std::optional<std::string>(current.str("id")));
    } else if (current.is(Kind::Attribute)) {
      Node root = current;
      while (root.is(Kind::Attribute)) root = root.field("value");
      if (root.is(Kind::Name)) variables.push_back(std::optional<std::string>(root.str("id")));
    } else if (current) {
      push_searched_children(current, pending);
    }
  }
}

std::string strip_matching_quotes(std::string_view text) {
  // Strips one pair of matching outer quotes: 'abc' gives abc, while a text opening with ' and
  // closing with " stays as it is.
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
      text.back() == text.front()) {
    return std::string(text.substr(1, text.size() - 2));
  }
  // A lone quote character becomes the empty string.
  if (text.size() == 1 && (text.front() == '\'' || text.front() == '"')) return "";
  return std::string(text);
}

namespace {

// Undoes the escapes repr() writes: \\, \', \t, \n, \r, \xhh, \uhhhh and \Uhhhhhhhh.
std::optional<std::string> unescape_repr_body(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    // A trailing backslash with nothing after it is rejected.
    if (++i == body.size()) return std::nullopt;
    const char kind = body[i];
    const size_t width = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (width == 0) {
      // Each single-letter escape maps to the character at the same index in kTo.
      static constexpr std::string_view kFrom = "\\'\"tnr", kTo = "\\'\"\t\n\r";
      const size_t at = kFrom.find(kind);
      if (at == kFrom.npos) return std::nullopt;
      out += kTo[at];
      continue;
    }
    // Rejects a hex escape that has fewer than width characters left.
    if (body.size() - i - 1 < width) return std::nullopt;
    char32_t code_point = 0;
    for (size_t digit = 0; digit < width; ++digit) {
      const char c = body[++i];
      // Only lower-case hex digits are accepted.
      const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (value < 0) return std::nullopt;
      code_point = code_point * 16 + static_cast<char32_t>(value);
    }
    // Code points beyond the Unicode range are rejected.
    if (code_point > 0x10ffff) return std::nullopt;
    lang::utf8::append(out, code_point);
  }
  return out;
}

}  // namespace

bool rendering_may_fail(Node call) {
  // A call in an irregular tree always counts as one whose rendering may fail.
  if (call.in_irregular_tree()) return true;
  const auto literal = [](Node value) {
    return value.is(Kind::List) || value.is(Kind::Tuple) || value.is(Kind::Dict);
  };
  for (Node arg : call.list("args")) {
    if (literal(arg)) return true;
  }
  for (Node keyword : call.list("keywords")) {
    // A keyword with no name is a ** unpacking and is skipped.
    if (keyword.str("arg") && literal(keyword.field("value"))) return true;
  }
  return false;
}

std::string literal_text(std::string_view rendering) {
  if (rendering.size() >= 2 && (rendering.front() == '\'' || rendering.front() == '"') &&
      rendering.back() == rendering.front()) {
    // Only a rendering that repr() of the decoded text gives back is a literal's.
    auto text = unescape_repr_body(rendering.substr(1, rendering.size() - 2));
    // Otherwise the quotes are only stripped, and any escapes stay as they are written.
    if (text && lang::repr_str(*text) == rendering) return *text;
  }
  return strip_matching_quotes(rendering);
}

lang::Value extract_call_arguments(Node call, const lang::Dict& imports, int render_depth) {
  ArgumentRenderer renderer(imports, render_depth);
  lang::Value positional = lang::Value::list();
  lang::Value keywords = lang::Value::dict();
  lang::Value nested = lang::Value::dict();
  size_t position = 0;
  for (Node arg : call.list("args")) {
    // Each positional argument is rendered and searched on its own; its nested names are stored
    // under __pos_0, __pos_1 and so on, and only when some are found.
    positional.append(lang::or_none(renderer.render(arg)));
    std::vector<std::optional<std::string>> found;
    extract_nested_variables(arg, found);
    if (!found.empty())
      nested.as_dict().set("__pos_" + std::to_string(position), unique_list(found));
    ++position;
  }
  // Their quotes come off once every argument is rendered.
  std::vector<std::pair<std::string_view, std::optional<std::string>>> keyword_texts;
  for (Node keyword : call.list("keywords")) {
    std::optional<std::string_view> name = keyword.str("arg");
    if (!name) continue;  // a ** unpacking
    Node value = keyword.field("value");
    // Stored unstripped; stripping waits until every argument has been rendered.
    keyword_texts.emplace_back(*name, renderer.render(value));
    std::vector<std::optional<std::string>> found;
    extract_nested_variables(value, found);
    if (!found.empty()) nested.as_dict().set(*name, unique_list(found));
  }
  lang::Value constants = lang::Value::list();
  for (const std::optional<std::string>& text : renderer.constants.texts()) {
    // Every recorded constant has a text, because render records constants only as strings.
    constants.append(strip_matching_quotes(*text));
  }
  // A keyword bound to a name with no id raises the missing-attribute error on None here, only
  // after all rendering is done.
  for (const auto& [name, text] : keyword_texts) {
    // The quote test asks the text whether it starts with a quote.
    if (!text) lang::dynamic::raise_no_attribute(lang::Value(), "startswith");
    keywords.as_dict().set(name, strip_matching_quotes(*text));
  }
  lang::Value record = lang::Value::dict();
  lang::Dict& fields = record.as_dict();
  fields.set("positional_args", positional);
  fields.set("keyword_args", keywords);
  fields.set("constants", constants);
  // Variables are deduplicated across all arguments, while each nested list covers a single
  // argument.
  fields.set("arg_variables", renderer.variables.list());
  fields.set("nested_variables", nested);
  return record;
}

}  // namespace kestrun::scanner::ast_scanner
