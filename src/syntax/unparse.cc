/*
 * Turns an expression tree back into Python source text, the way the interpreter's own unparser
 * does. An Unparser walks the nodes through write, which counts depth against a limit, and
 * dispatch, which picks the text. Each child is passed the precedence of its context, and
 * parens_if adds parentheses only when that context binds tighter than the child. Output builds up
 * in out_ alongside a count of parts, so a name holding None surfaces as the interpreter's join
 * TypeError at that part's place. For f-strings, each piece is rendered on its own, and then one
 * quote that fits every literal piece is chosen.
 */
#include "syntax/unparse.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::syntax {

namespace {

using lang::PyError;
using lang::PyErrorKind;

// The interpreter's precedence ladder, loosest first; `|` shares the level of EXPR.
enum class Prec : int {
  // Each level is one above the last, so comparing two Prec values compares how tightly they bind,
  // and next() steps up by adding one.
  NamedExpr = 1,
  Tuple,
  Yield,
  Test,
  Or,
  And,
  Not,
  Cmp,
  Expr,
  BXor,
  BAnd,
  Shift,
  Arith,
  Term,
  Factor,
  Power,
  Await,
  Atom,
};
// `|` shares the Expr level, so in `a | b < c` the BinOp is not parenthesized inside the
// comparison.
constexpr Prec kBOr = Prec::Expr;

// Atom is the top level, so next(Atom) stays Atom instead of stepping outside the enum's range.
Prec next(Prec p) { return p == Prec::Atom ? p : static_cast<Prec>(static_cast<int>(p) + 1); }

// Overflowing literals come back from the parser as infinities; this text parses to one.
constexpr std::string_view kInfinity = "1e309";
// NaN has no literal, so it is written as infinity minus infinity in parentheses, which keeps it a
// single operand.
constexpr std::string_view kNotANumber = "(1e309-1e309)";

struct OperatorText {
  std::string_view text;
  Prec precedence;
};

// Gives the operator's text and its level. BinOp uses the level both to decide its own parentheses
// and to set its operands' contexts. Any kind that is not a binary operator raises ValueError.
OperatorText binary_operator(Kind op) {
  switch (op) {
    case Kind::Add:
      return {"+", Prec::Arith};
    case Kind::Sub:
      return {"-", Prec::Arith};
    case Kind::Mult:
      return {"*", Prec::Term};
    case Kind::MatMult:
      return {"@", Prec::Term};
    case Kind::Div:
      return {"/", Prec::Term};
    case Kind::Mod:
      return {"%", Prec::Term};
    case Kind::LShift:
      return {"<<", Prec::Shift};
    case Kind::RShift:
      return {">>", Prec::Shift};
    case Kind::BitOr:
      return {"|", kBOr};
    case Kind::BitXor:
      return {"^", Prec::BXor};
    case Kind::BitAnd:
      return {"&", Prec::BAnd};
    case Kind::FloorDiv:
      return {"//", Prec::Term};
    case Kind::Pow:
      return {"**", Prec::Power};
    default:
      throw PyError(PyErrorKind::ValueError, "not a binary operator");
  }
}

// `not` sits at the loose Not level, while the three symbol operators share Factor. The caller
// uses that level to decide whether a space follows the operator.
OperatorText unary_operator(Kind op) {
  switch (op) {
    case Kind::Invert:
      return {"~", Prec::Factor};
    case Kind::Not:
      return {"not", Prec::Not};
    case Kind::UAdd:
      return {"+", Prec::Factor};
    case Kind::USub:
      return {"-", Prec::Factor};
    default:
      throw PyError(PyErrorKind::ValueError, "not a unary operator");
  }
}

// All comparison operators share the Cmp level, so only their text is returned.
std::string_view comparison_operator(Kind op) {
  switch (op) {
    case Kind::Eq:
      return "==";
    case Kind::NotEq:
      return "!=";
    case Kind::Lt:
      return "<";
    case Kind::LtE:
      return "<=";
    case Kind::Gt:
      return ">";
    case Kind::GtE:
      return ">=";
    case Kind::Is:
      return "is";
    case Kind::IsNot:
      return "is not";
    case Kind::In:
      return "in";
    case Kind::NotIn:
      return "not in";
    default:
      throw PyError(PyErrorKind::ValueError, "not a comparison operator");
  }
}

// The order matters: f-strings use the first quote left in the list, and the repr fallback reads
// entries 0 and 1 as the two single-character quotes.
const std::vector<std::string_view> kAllQuotes = {"'", "\"", "\"\"\"", "'''"};

// Only the triple quotes are three characters long, so length alone tells them apart.
bool is_multi_quote(std::string_view quote) { return quote.size() == 3; }

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// An operator between spaces, written as one part.
std::string spaced(std::string_view op) {
  // Built as one string, so put counts the spaced operator as a single part.
  std::string text(1, ' ');
  text.append(op);
  text.push_back(' ');
  return text;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  return lang::text::replace(text, from, to);
}

struct Literal {
  std::string body;
  std::vector<std::string_view> quotes;  // the quote types that can enclose `body`
};

// The unparser's string-literal helper: escape backslashes and non-printable characters
// (and, on request, tabs and line breaks), then pick a quote the text does not contain,
// falling back to repr when none is left.
Literal string_literal(std::string_view value, const std::vector<std::string_view>& quote_types,
                       bool escape_special_whitespace) {
  // The value is walked one UTF-8 code point at a time; next advances i past each code point's
  // bytes.
  std::string escaped;
  escaped.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    size_t start = i;
    char32_t c = lang::utf8::next(value, i);
    // With the flag off, newline and tab stay raw. Otherwise, as non-printable characters, they
    // would be escaped in the next branch.
    if (!escape_special_whitespace && (c == '\n' || c == '\t')) {
      escaped += static_cast<char>(c);
    } else if (c == '\\' || !lang::text::is_printable(c)) {
      lang::append_unicode_escape(escaped, c);
    } else {
      // Printable characters are copied as their original bytes, not re-encoded.
      escaped.append(value.substr(start, i - start));
    }
  }
  std::vector<std::string_view> possible;
  // A raw newline can only sit inside a triple quote, so the single quotes are skipped whenever
  // one is present.
  bool has_newline = contains(escaped, "\n");
  for (std::string_view quote : quote_types) {
    if (has_newline && !is_multi_quote(quote)) continue;
    // A quote survives only if the escaped body does not contain it. For example, the body it's
    // rules out ' and ''' but keeps " and """.
    if (!contains(escaped, quote)) possible.push_back(quote);
  }
  // No quote fits, so repr escapes the text itself. The quote used is the first allowed one that
  // contains repr's quote character. For repr quote ' with allowed {", '''}, the choice is '''.
  if (possible.empty()) {
    std::string repr = lang::repr_str(value);
    std::string_view repr_quote = repr[0] == '"' ? kAllQuotes[1] : kAllQuotes[0];
    std::string_view chosen = repr_quote;
    for (std::string_view quote : quote_types) {
      if (contains(quote, repr_quote)) {
        chosen = quote;
        break;
      }
    }
    // The body is the repr without its opening and closing quote characters.
    return {repr.substr(1, repr.size() - 2), {chosen}};
  }
  if (!escaped.empty()) {
    char last = escaped.back();
    // The stable sort moves quotes that start with the body's last character to the back and keeps
    // the others in order, so the front is a quote that can close right after the body.
    std::stable_sort(possible.begin(), possible.end(),
                     [last](auto a, auto b) { return (a[0] == last) < (b[0] == last); });
    if (possible.front()[0] == last) {  // only a triple quote gets here
      // The final character becomes an escaped quote, so it cannot merge with the closing quote.
      // For example, body "x\n'" with only ''' allowed becomes "x\n\'".
      escaped.back() = '\\';
      escaped += last;
    }
  }
  return {std::move(escaped), std::move(possible)};
}

// The interpreter's unparser writes its text as a list of parts that it joins at the end: a
// name that holds None goes in as it is, and the join raises its TypeError, naming the part's
// place. So every part is counted here as the interpreter writes it.
class Unparser {
 public:
  // max_depth bounds how deeply write may nest before RecursionError is raised.
  explicit Unparser(int max_depth) : max_depth_(max_depth) {}

  // The join check runs only after the whole tree is written. So a depth or unsupported-node error
  // raised during writing wins over a None name.
  std::string run(Node node, Prec precedence) {
    write(node, precedence);
    check_join();
    return std::move(out_);
  }

 private:
  // Every written string, including single characters and separators, counts as exactly one part.
  void put(std::string_view part) {
    out_ += part;
    ++parts_;
  }
  void put(char part) { put(std::string_view(&part, 1)); }
  // A name as the tree holds it, None included.
  void put_name(std::optional<std::string_view> name) {
    // A None name writes nothing but still takes a part's place. Only the first such place is kept
    // for the error.
    if (name) {
      put(*name);
      return;
    }
    if (!first_none_) first_none_ = parts_;
    ++parts_;
  }
  void check_join() const {
    if (first_none_) lang::dynamic::raise_join_item(*first_none_, "NoneType");
  }

  // What `body` writes, joined on its own as the interpreter joins an f-string's parts and a
  // field's expression.
  template <typename Body>
  std::string joined_apart(Body body) {
    // The outer text, count and None place are set aside, so parts inside body are numbered from
    // zero, as in a separate join.
    std::string outer = std::exchange(out_, {});
    const size_t outer_parts = std::exchange(parts_, 0);
    const std::optional<size_t> outer_none = std::exchange(first_none_, std::nullopt);
    // A None inside body raises here, with its inner place, before the outer text is restored.
    body();
    check_join();
    parts_ = outer_parts;
    first_none_ = outer_none;
    // The outer text comes back in out_, and the inner text is returned for the caller to put as
    // one part.
    return std::exchange(out_, std::move(outer));
  }

  // Parentheses around whatever `body` writes when the context binds tighter.
  template <typename Body>
  void parens_if(bool condition, Body body) {
    // The parentheses are separate parts, so they shift the places of the parts that follow them.
    if (condition) put('(');
    body();
    if (condition) put(')');
  }

  template <typename Items, typename Each>
  void interleave(std::string_view separator, const Items& items, Each each) {
    // The separator goes before every item except the first, so an empty list writes nothing.
    bool first = true;
    for (auto item : items) {
      if (!first) put(separator);
      first = false;
      each(item);
    }
  }

  // Elements joined by ", ", with the trailing comma of a one-element tuple.
  void items_view(const NodeList& items) {
    // One element needs the trailing comma (written "x,"), and no elements writes nothing, which
    // leaves "()" to the Tuple case.
    if (items.size() == 1) {
      write(items[0], Prec::Test);
      put(',');
    } else {
      interleave(", ", items, [&](Node item) { write(item, Prec::Test); });
    }
  }

  void write(Node node, Prec precedence) {
    // depth_ counts the current nesting. With max_depth 2, a BinOp of two names reaches depth 2
    // and passes, but one more level raises.
    if (++depth_ > max_depth_) {
      throw PyError(PyErrorKind::RecursionError, "maximum recursion depth exceeded");
    }
    dispatch(node, precedence);
    --depth_;
  }

  void dispatch(Node node, Prec precedence);
  void write_constant_value(const Constant& value);
  void write_joined_str(Node node);
  void write_fstring_inner(Node node, bool is_format_spec);
  void write_formatted_value(Node node);
  void write_arguments(Node node);
  void write_comprehensions(Node node);

  std::string out_;
  size_t parts_ = 0;                  // parts written to out_
  std::optional<size_t> first_none_;  // the place of the first None among them
  int depth_ = 0;
  int max_depth_;
};

void Unparser::write_constant_value(const Constant& value) {
  switch (value.type()) {
    case Constant::Type::Float:
    case Constant::Type::Complex:
      // "inf" is replaced first. For example, repr "-inf" becomes "-1e309", and the complex repr
      // "infj" becomes "1e309j".
      put(replace_all(replace_all(value.repr(), "inf", kInfinity), "nan", kNotANumber));
      return;
    default:
      put(value.repr());
  }
}

void Unparser::dispatch(Node node, Prec precedence) {
  switch (node.kind()) {
    case Kind::Name:
      put_name(node.str("id"));
      return;
    case Kind::Constant: {
      const Constant& value = node.constant();
      if (value.type() == Constant::Type::Ellipsis) {
        put("...");
        return;
      }
      // A "u" kind field brings back the u prefix before the string's repr.
      if (node.str("kind") == "u") put('u');
      write_constant_value(value);
      return;
    }
    case Kind::JoinedStr:
      write_joined_str(node);
      return;
    case Kind::FormattedValue:
      write_formatted_value(node);
      return;
    case Kind::NamedExpr:
      // Both sides are written at Atom, so any compound target or value is parenthesized by its
      // own case.
      parens_if(precedence > Prec::NamedExpr, [&] {
        write(node.field("target"), Prec::Atom);
        put(" := ");
        write(node.field("value"), Prec::Atom);
      });
      return;
    case Kind::Await:
    case Kind::Yield:
      // Await and Yield share this branch and differ only in level and keyword. A missing value
      // gives a bare "yield" or "await".
      parens_if(precedence > (node.is(Kind::Await) ? Prec::Await : Prec::Yield), [&] {
        put(node.is(Kind::Await) ? "await" : "yield");
        if (Node value = node.field("value")) {
          put(' ');
          write(value, Prec::Atom);
        }
      });
      return;
    case Kind::YieldFrom:
      parens_if(precedence > Prec::Yield, [&] {
        put("yield from ");
        Node value = node.field("value");
        // "yield from " is already in out_ when the missing value raises.
        if (!value) {
          throw PyError(PyErrorKind::ValueError, "Node can't be used without a value attribute.");
        }
        write(value, Prec::Atom);
      });
      return;
    case Kind::List:
      put('[');
      interleave(", ", node.list("elts"), [&](Node item) { write(item, Prec::Test); });
      put(']');
      return;
    case Kind::Tuple: {
      NodeList elts = node.list("elts");
      // An empty tuple always gets parentheses, giving "()". Inside any context tighter than
      // Tuple, a one-element tuple becomes "(x,)".
      parens_if(elts.empty() || precedence > Prec::Tuple, [&] { items_view(elts); });
      return;
    }
    case Kind::Set:
      if (node.list("elts").empty()) {
        put("{*()}");  // `{}` would be a dict
        return;
      }
      put('{');
      interleave(", ", node.list("elts"), [&](Node item) { write(item, Prec::Test); });
      put('}');
      return;
    case Kind::Dict: {
      NodeList keys = node.list("keys");
      NodeList values = node.list("values");
      put('{');
      // Keys and values are paired only up to the shorter list.
      for (size_t i = 0; i < std::min(keys.size(), values.size()); ++i) {
        if (i > 0) put(", ");
        // A null key marks a `**` unpacking, whose value is written at Expr level.
        if (!keys[i]) {
          put("**");
          write(values[i], Prec::Expr);
        } else {
          write(keys[i], Prec::Test);
          put(": ");
          write(values[i], Prec::Test);
        }
      }
      put('}');
      return;
    }
    case Kind::ListComp:
    case Kind::SetComp:
    case Kind::GeneratorExp:
    case Kind::DictComp: {
      // The brackets follow the kind: [] for a list, () for a generator, and {} for a set or dict.
      bool list = node.is(Kind::ListComp);
      bool generator = node.is(Kind::GeneratorExp);
      put(list ? '[' : generator ? '(' : '{');
      if (node.is(Kind::DictComp)) {
        write(node.field("key"), Prec::Test);
        put(": ");
        write(node.field("value"), Prec::Test);
      } else {
        write(node.field("elt"), Prec::Test);
      }
      write_comprehensions(node);
      put(list ? ']' : generator ? ')' : '}');
      return;
    }
    case Kind::comprehension: {
      // A missing is_async counts as 0, giving a plain " for ".
      put(node.integer("is_async").value_or(0) ? " async for " : " for ");
      // The target is written at Tuple, so `for a, b in` needs no parentheses.
      write(node.field("target"), Prec::Tuple);
      put(" in ");
      // The iterable and each condition sit one level above Test, so a conditional expression or
      // lambda there gets parentheses.
      write(node.field("iter"), next(Prec::Test));
      for (Node condition : node.list("ifs")) {
        put(" if ");
        write(condition, next(Prec::Test));
      }
      return;
    }
    case Kind::IfExp:
      parens_if(precedence > Prec::Test, [&] {
        // The body and test sit one level above Test, but orelse stays at Test. So `a if b else c
        // if d else e` chains to the right without parentheses.
        write(node.field("body"), next(Prec::Test));
        put(" if ");
        write(node.field("test"), next(Prec::Test));
        put(" else ");
        write(node.field("orelse"), Prec::Test);
      });
      return;
    case Kind::UnaryOp: {
      OperatorText op = unary_operator(node.field("op").kind());
      parens_if(precedence > op.precedence, [&] {
        put(op.text);
        // +1, not + 1; but `not x`
        if (op.precedence != Prec::Factor) put(' ');
        write(node.field("operand"), op.precedence);
      });
      return;
    }
    case Kind::BinOp: {
      OperatorText op = binary_operator(node.field("op").kind());
      // `**` groups to the right, so the tighter context moves from the right operand to the left
      // one.
      bool right_associative = op.precedence == Prec::Power;
      parens_if(precedence > op.precedence, [&] {
        // Example: (a - b) - c writes its left side at Arith with no parentheses, but a - (b - c)
        // writes its right side at Term and keeps them. For a ** (b ** c) it is the reverse.
        write(node.field("left"), right_associative ? next(op.precedence) : op.precedence);
        put(spaced(op.text));
        write(node.field("right"), right_associative ? op.precedence : next(op.precedence));
      });
      return;
    }
    case Kind::Compare:
      parens_if(precedence > Prec::Cmp, [&] {
        // Every operand sits above Cmp, so a nested Compare operand is parenthesized and cannot
        // read as one chain.
        write(node.field("left"), next(Prec::Cmp));
        NodeList ops = node.list("ops");
        NodeList comparators = node.list("comparators");
        // Operators and comparators are paired only up to the shorter list.
        for (size_t i = 0; i < std::min(ops.size(), comparators.size()); ++i) {
          put(spaced(comparison_operator(ops[i].kind())));
          write(comparators[i], next(Prec::Cmp));
        }
      });
      return;
    case Kind::BoolOp: {
      bool is_and = node.field("op").is(Kind::And);
      Prec level = is_and ? Prec::And : Prec::Or;
      parens_if(precedence > level, [&] {
        // Each operand binds one level tighter than the one before it.
        Prec operand = level;
        interleave(is_and ? " and " : " or ", node.list("values"), [&](Node value) {
          // For `or`, the operands get And, Not, Cmp and so on. So an and-expression in third
          // place is written with parentheses.
          operand = next(operand);
          write(value, operand);
        });
      });
      return;
    }
    case Kind::Attribute: {
      Node value = node.field("value");
      write(value, Prec::Atom);
      // `3.__abs__()` does not parse; `3 .__abs__()` does.
      if (value.is(Kind::Constant) && (value.constant().type() == Constant::Type::Int ||
                                       value.constant().type() == Constant::Type::Bool)) {
        put(' ');
      }
      put('.');
      put_name(node.str("attr"));
      return;
    }
    case Kind::Call: {
      write(node.field("func"), Prec::Atom);
      put('(');
      // One comma flag covers both loops, so the first keyword gets a separator only when
      // positional arguments came before it.
      bool comma = false;
      for (Node arg : node.list("args")) {
        if (comma) put(", ");
        comma = true;
        write(arg, Prec::Test);
      }
      for (Node keyword : node.list("keywords")) {
        if (comma) put(", ");
        comma = true;
        write(keyword, Prec::Test);
      }
      put(')');
      return;
    }
    case Kind::keyword: {
      // A null arg marks `**mapping`.
      if (auto name = node.str("arg")) {
        put(*name);
        put('=');
      } else {
        put("**");
      }
      write(node.field("value"), Prec::Test);
      return;
    }
    case Kind::Subscript: {
      write(node.field("value"), Prec::Atom);
      put('[');
      Node slice = node.field("slice");
      // Only a non-empty tuple is written bare. An empty tuple goes through write and stays "()".
      if (slice.is(Kind::Tuple) && !slice.list("elts").empty()) {
        items_view(slice.list("elts"));  // a[1, 2] needs no parentheses
      } else {
        write(slice, Prec::Test);
      }
      put(']');
      return;
    }
    case Kind::Starred:
      put('*');
      // The starred value is written at Expr, so `*(a or b)` keeps its parentheses.
      write(node.field("value"), Prec::Expr);
      return;
    case Kind::Slice:
      if (Node lower = node.field("lower")) write(lower, Prec::Test);
      put(':');
      if (Node upper = node.field("upper")) write(upper, Prec::Test);
      // The second colon appears only when there is a step, so a[1:] is written "1:" and never
      // "1::".
      if (Node step = node.field("step")) {
        put(':');
        write(step, Prec::Test);
      }
      return;
    case Kind::Lambda:
      parens_if(precedence > Prec::Test, [&] {
        put("lambda");
        // A lambda with no parameters gets "lambda: x", not "lambda : x". This is detected when
        // the arguments add no part after the space.
        const size_t before = parts_;
        put(' ');
        write(node.field("args"), Prec::Test);
        // A parameter whose name is None still counts as a part, so the space is kept in that
        // case.
        if (parts_ == before + 1) {  // no parameters: no space
          out_.pop_back();
          --parts_;
        }
        put(": ");
        write(node.field("body"), Prec::Test);
      });
      return;
    case Kind::arguments:
      write_arguments(node);
      return;
    case Kind::arg:
      put_name(node.str("arg"));
      if (Node annotation = node.field("annotation")) {
        put(": ");
        write(annotation, Prec::Test);
      }
      return;
    default:
      // Any other kind, statements included, raises ValueError with the kind's name.
      throw PyError(PyErrorKind::ValueError,
                    "cannot unparse a node of kind " + std::string(node.kind_name()));
  }
}

void Unparser::write_comprehensions(Node node) {
  // Each generator writes its own leading space, so the generators follow the element directly.
  for (Node generator : node.list("generators")) write(generator, Prec::Test);
}

void Unparser::write_arguments(Node node) {
  bool first = true;
  auto separate = [&] {
    if (!first) put(", ");
    first = false;
  };
  // Positional parameters (positional-only first) share one list of trailing defaults.
  NodeList positional_only = node.list("posonlyargs");
  NodeList positional = node.list("args");
  NodeList defaults = node.list("defaults");
  size_t total = positional_only.size() + positional.size();
  // Defaults belong to the last parameters. With 3 parameters and 1 default, without_default is 2,
  // so only index 2 takes defaults[0]. Extra defaults leave it at 0.
  size_t without_default = total > defaults.size() ? total - defaults.size() : 0;
  for (size_t i = 0; i < total; ++i) {
    separate();
    Node parameter =
        i < positional_only.size() ? positional_only[i] : positional[i - positional_only.size()];
    write(parameter, Prec::Test);
    if (i >= without_default) {
      // A null entry in defaults writes no "=".
      if (Node value = defaults[i - without_default]) {
        put('=');
        write(value, Prec::Test);
      }
    }
    // The slash follows the last positional-only parameter. With one positional-only parameter, it
    // comes after index 0. With none, i + 1 never equals 0.
    if (i + 1 == positional_only.size()) put(", /");
  }
  Node vararg = node.field("vararg");
  NodeList keyword_only = node.list("kwonlyargs");
  // A bare "*" is still needed before keyword-only parameters when there is no *args.
  if (vararg || !keyword_only.empty()) {
    separate();
    put('*');
    if (vararg) {
      put_name(vararg.str("arg"));
      if (Node annotation = vararg.field("annotation")) {
        put(": ");
        write(annotation, Prec::Test);
      }
    }
  }
  NodeList keyword_defaults = node.list("kw_defaults");
  for (size_t i = 0; i < std::min(keyword_only.size(), keyword_defaults.size()); ++i) {
    // The separator is written directly because the "*" above always precedes keyword-only
    // parameters.
    put(", ");
    write(keyword_only[i], Prec::Test);
    if (Node value = keyword_defaults[i]) {
      put('=');
      write(value, Prec::Test);
    }
  }
  if (Node kwarg = node.field("kwarg")) {
    separate();
    // One part, "**" and the name added first.
    std::optional<std::string_view> name = kwarg.str("arg");
    // This mirrors concatenating "**" with None, and it is raised at once rather than deferred to
    // the join like put_name.
    if (!name) {
      throw PyError(PyErrorKind::TypeError, "can only concatenate str (not \"NoneType\") to str");
    }
    put("**" + std::string(*name));
    if (Node annotation = kwarg.field("annotation")) {
      put(": ");
      write(annotation, Prec::Test);
    }
  }
}

void Unparser::write_fstring_inner(Node node, bool is_format_spec) {
  if (node.is(Kind::JoinedStr)) {
    for (Node value : node.list("values")) write_fstring_inner(value, is_format_spec);
  } else if (node.is_str_constant()) {
    // Literal braces are doubled. Inside a format spec, backslashes, quotes and newlines are
    // escaped as well.
    std::string value = replace_all(replace_all(node.constant().text(), "{", "{{"), "}", "}}");
    if (is_format_spec) {
      value = replace_all(value, "\\", "\\\\");
      value = replace_all(value, "'", "\\'");
      value = replace_all(value, "\"", "\\\"");
      value = replace_all(value, "\n", "\\n");
    }
    put(value);
  } else if (node.is(Kind::FormattedValue)) {
    // A nested field goes back through write, so it counts toward the depth limit.
    write(node, Prec::Test);
  } else {
    throw PyError(PyErrorKind::ValueError, "Unexpected node inside JoinedStr");
  }
}

void Unparser::write_formatted_value(Node node) {
  put('{');
  // The field's expression is unparsed on its own, as a fresh unparser would.
  const std::string expression =
      joined_apart([&] { write(node.field("value"), next(Prec::Test)); });
  if (!expression.empty() && expression[0] == '{') put(' ');  // `{ {` not `{{`
  put(expression);
  // -1 means no conversion. Any other value is a code point, so ord('r') writes "!r".
  int64_t conversion = node.integer("conversion").value_or(-1);
  if (conversion != -1) {
    std::string marker = "!";
    lang::utf8::append(marker, static_cast<char32_t>(conversion));
    put(marker);
  }
  if (Node spec = node.field("format_spec")) {
    put(':');
    // The spec is written with escaping on and without its own quotes.
    write_fstring_inner(spec, true);
  }
  put('}');
}

void Unparser::write_joined_str(Node node) {
  put('f');
  struct Part {
    std::string text;
    bool is_constant;
  };
  std::vector<Part> parts;
  for (Node value : node.list("values")) {
    // Each value becomes one string. Only the constant parts take part in quote selection below.
    std::string text = joined_apart([&] { write_fstring_inner(value, false); });
    parts.push_back({std::move(text), value.is(Kind::Constant)});
  }

  // The quote list narrows part by part, so every earlier part still fits whatever remains.
  std::vector<std::string_view> quote_types = kAllQuotes;
  std::vector<std::string> written;
  bool fallback_to_repr = false;
  for (const Part& part : parts) {
    if (part.is_constant) {
      Literal literal = string_literal(part.text, quote_types, true);
      // literal.quotes comes from quote_types, unless string_literal fell back to repr with a
      // quote outside the list.
      bool shares_a_quote = std::any_of(literal.quotes.begin(), literal.quotes.end(), [&](auto q) {
        return std::find(quote_types.begin(), quote_types.end(), q) != quote_types.end();
      });
      if (!shares_a_quote) {
        fallback_to_repr = true;
        break;
      }
      quote_types = std::move(literal.quotes);
      written.push_back(std::move(literal.body));
    } else {
      // An expression part that contains a newline leaves only the triple quotes.
      if (contains(part.text, "\n")) {
        std::erase_if(quote_types, [](std::string_view q) { return !is_multi_quote(q); });
      }
      written.push_back(part.text);
    }
  }
  if (fallback_to_repr) {
    // No quote fits every part: repr each literal part inside triple single quotes.
    quote_types = {"'''"};
    written.clear();
    for (const Part& part : parts) {
      if (!part.is_constant) {
        written.push_back(part.text);
        continue;
      }
      // A leading double quote makes repr choose single quotes. substr drops the opening quote,
      // the added " and the closing quote, so a'b becomes a\'b.
      std::string repr = lang::repr_str("\"" + part.text);  // forces single quotes
      written.push_back(repr.substr(2, repr.size() - 3));
    }
  }
  // If every quote was ruled out, a single quote is used.
  std::string_view quote = quote_types.empty() ? "'" : quote_types.front();
  std::string literal(quote);
  for (const std::string& text : written) literal += text;
  literal += quote;
  // The whole f-string, quotes included, is put as one part of the outer text.
  put(literal);
}

}  // namespace

// Starting at Test puts parentheses around a top-level tuple, so `1, 2` becomes "(1, 2)".
std::string unparse(Node node, int max_depth) { return Unparser(max_depth).run(node, Prec::Test); }

}  // namespace kestrun::syntax
