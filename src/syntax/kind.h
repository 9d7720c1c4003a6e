// The node kinds of Python 3.13's syntax trees, each with its fields in the order that
// the interpreter's `_fields` gives them (that order fixes every walk order).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kestrun::syntax {

enum class Kind : uint8_t {
  Module,
  Interactive,
  Expression,
  FunctionType,
  FunctionDef,
  AsyncFunctionDef,
  ClassDef,
  Return,
  Delete,
  Assign,
  TypeAlias,
  AugAssign,
  AnnAssign,
  For,
  AsyncFor,
  While,
  If,
  With,
  AsyncWith,
  Match,
  Raise,
  Try,
  TryStar,
  Assert,
  Import,
  ImportFrom,
  Global,
  Nonlocal,
  Expr,
  Pass,
  Break,
  Continue,
  BoolOp,
  NamedExpr,
  BinOp,
  UnaryOp,
  Lambda,
  IfExp,
  Dict,
  Set,
  ListComp,
  SetComp,
  DictComp,
  GeneratorExp,
  Await,
  Yield,
  YieldFrom,
  Compare,
  Call,
  FormattedValue,
  JoinedStr,
  Constant,
  Attribute,
  Subscript,
  Starred,
  Name,
  List,
  Tuple,
  Slice,
  Load,
  Store,
  Del,
  And,
  Or,
  Add,
  Sub,
  Mult,
  MatMult,
  Div,
  Mod,
  Pow,
  LShift,
  RShift,
  BitOr,
  BitXor,
  BitAnd,
  FloorDiv,
  Invert,
  Not,
  UAdd,
  USub,
  Eq,
  NotEq,
  Lt,
  LtE,
  Gt,
  GtE,
  Is,
  IsNot,
  In,
  NotIn,
  comprehension,
  ExceptHandler,
  arguments,
  arg,
  keyword,
  alias,
  withitem,
  match_case,
  MatchValue,
  MatchSingleton,
  MatchSequence,
  MatchMapping,
  MatchClass,
  MatchStar,
  MatchAs,
  MatchOr,
  TypeIgnore,
  TypeVar,
  ParamSpec,
  TypeVarTuple
};

inline constexpr int kKindCount = static_cast<int>(Kind::TypeVarTuple) + 1;

// The abstract class a kind derives from (`ast.expr`, `ast.stmt`...); kinds without one
// (`comprehension`, `arguments`...) are their own category.
enum class Category : uint8_t {
  Mod,
  Stmt,
  Expr,
  ExprContext,
  BoolOp,
  Operator,
  UnaryOp,
  CmpOp,
  Comprehension,
  ExceptHandler,
  Arguments,
  Arg,
  Keyword,
  Alias,
  WithItem,
  MatchCase,
  Pattern,
  TypeIgnore,
  TypeParam,
};

// What a field holds. Str fields hold identifiers and the few plain strings (a constant's
// `kind`, type comments); list elements of NodeList may be absent (the keys of `**d` in a
// dict display).
enum class FieldType : uint8_t {
  Node,
  OptNode,
  NodeList,
  Str,
  OptStr,
  StrList,
  Int,
  OptInt,
  Constant
};

struct FieldInfo {
  std::string_view name;
  FieldType type;
};

struct KindInfo {
  std::string_view name;
  Category category;
  bool has_position;  // lineno, col_offset, end_lineno, end_col_offset
  std::span<const FieldInfo> fields;
};

const KindInfo& info(Kind kind);
std::string_view name(Kind kind);
std::optional<Kind> kind_from_name(std::string_view name);
// Index of the field in the kind's field order, or -1.
int field_index(Kind kind, std::string_view field);

// Kinds without fields (contexts and operators) are shared singletons, like the interpreter's.
inline bool is_singleton(Kind kind) {
  return info(kind).fields.empty() && !info(kind).has_position;
}

}  // namespace kestrun::syntax
