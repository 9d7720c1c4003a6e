/*
 * Describes every syntax-tree node kind in one table: its name, category, a flag, and its ordered
 * fields with each field's value type. info indexes that table by the Kind's numeric value, and
 * name and field_index read from it. kind_from_name builds a reverse map from names once, on first
 * use. Rows must follow the Kind enumeration's order and each field list keeps a fixed order,
 * because both are used as positions.
 */
#include "syntax/kind.h"

#include <array>
#include <string>
#include <unordered_map>

namespace kestrun::syntax {

namespace {

using enum FieldType;

// Node, NodeList, Str, Constant and the other bare names in these tables are FieldType enumerators
// brought in by the using enum, not the syntax classes of the same names. A field's position in
// its table is what field_index returns, so Module's body is 0 and type_ignores is 1.
constexpr FieldInfo kModuleFields[] = {{"body", NodeList}, {"type_ignores", NodeList}};
constexpr FieldInfo kInteractiveFields[] = {{"body", NodeList}};
// Expression holds one Node as its body, where Module and Interactive hold a NodeList.
constexpr FieldInfo kExpressionFields[] = {{"body", Node}};
constexpr FieldInfo kFunctionTypeFields[] = {{"argtypes", NodeList}, {"returns", Node}};
// name is plain text rather than a node, and returns and type_comment may be absent;
// field_index(Kind::FunctionDef, "body") is 2.
constexpr FieldInfo kFunctionDefFields[] = {{"name", Str},
                                            {"args", Node},
                                            {"body", NodeList},
                                            {"decorator_list", NodeList},
                                            {"returns", OptNode},
                                            {"type_comment", OptStr},
                                            {"type_params", NodeList}};
// Field for field the same as FunctionDef, so one field name gives one index in both kinds.
constexpr FieldInfo kAsyncFunctionDefFields[] = {{"name", Str},
                                                 {"args", Node},
                                                 {"body", NodeList},
                                                 {"decorator_list", NodeList},
                                                 {"returns", OptNode},
                                                 {"type_comment", OptStr},
                                                 {"type_params", NodeList}};
// There is no args field, and body sits at index 3 here rather than 2 as in the function kinds, so
// fields must be looked up by name.
constexpr FieldInfo kClassDefFields[] = {
    {"name", Str},      {"bases", NodeList},          {"keywords", NodeList},
    {"body", NodeList}, {"decorator_list", NodeList}, {"type_params", NodeList}};
// value is optional, which covers a bare return.
constexpr FieldInfo kReturnFields[] = {{"value", OptNode}};
constexpr FieldInfo kDeleteFields[] = {{"targets", NodeList}};
constexpr FieldInfo kAssignFields[] = {
    {"targets", NodeList}, {"value", Node}, {"type_comment", OptStr}};
// Unlike in the def kinds, the alias's name is a Node, not a Str.
constexpr FieldInfo kTypeAliasFields[] = {
    {"name", Node}, {"type_params", NodeList}, {"value", Node}};
// AugAssign, BinOp and UnaryOp hold op as a child Node, so operators are kinds of their own rather
// than text.
constexpr FieldInfo kAugAssignFields[] = {{"target", Node}, {"op", Node}, {"value", Node}};
// simple is stored as an Int, and value may be absent for an annotation alone.
constexpr FieldInfo kAnnAssignFields[] = {
    {"target", Node}, {"annotation", Node}, {"value", OptNode}, {"simple", Int}};
// For and AsyncFor share one shape, as do While and If, With and AsyncWith, and Try and TryStar.
constexpr FieldInfo kForFields[] = {{"target", Node},
                                    {"iter", Node},
                                    {"body", NodeList},
                                    {"orelse", NodeList},
                                    {"type_comment", OptStr}};
constexpr FieldInfo kAsyncForFields[] = {{"target", Node},
                                         {"iter", Node},
                                         {"body", NodeList},
                                         {"orelse", NodeList},
                                         {"type_comment", OptStr}};
constexpr FieldInfo kWhileFields[] = {{"test", Node}, {"body", NodeList}, {"orelse", NodeList}};
constexpr FieldInfo kIfFields[] = {{"test", Node}, {"body", NodeList}, {"orelse", NodeList}};
constexpr FieldInfo kWithFields[] = {
    {"items", NodeList}, {"body", NodeList}, {"type_comment", OptStr}};
constexpr FieldInfo kAsyncWithFields[] = {
    {"items", NodeList}, {"body", NodeList}, {"type_comment", OptStr}};
constexpr FieldInfo kMatchFields[] = {{"subject", Node}, {"cases", NodeList}};
// Both fields are optional, so a bare raise has neither.
constexpr FieldInfo kRaiseFields[] = {{"exc", OptNode}, {"cause", OptNode}};
constexpr FieldInfo kTryFields[] = {
    {"body", NodeList}, {"handlers", NodeList}, {"orelse", NodeList}, {"finalbody", NodeList}};
constexpr FieldInfo kTryStarFields[] = {
    {"body", NodeList}, {"handlers", NodeList}, {"orelse", NodeList}, {"finalbody", NodeList}};
constexpr FieldInfo kAssertFields[] = {{"test", Node}, {"msg", OptNode}};
constexpr FieldInfo kImportFields[] = {{"names", NodeList}};
// level is the table's only OptInt, and module is OptStr.
constexpr FieldInfo kImportFromFields[] = {
    {"module", OptStr}, {"names", NodeList}, {"level", OptInt}};
// Global and Nonlocal list plain names as a StrList, while Import lists alias nodes.
constexpr FieldInfo kGlobalFields[] = {{"names", StrList}};
constexpr FieldInfo kNonlocalFields[] = {{"names", StrList}};
// The single value field is the one get_docstring reads from the first body statement.
constexpr FieldInfo kExprFields[] = {{"value", Node}};
constexpr FieldInfo kBoolOpFields[] = {{"op", Node}, {"values", NodeList}};
constexpr FieldInfo kNamedExprFields[] = {{"target", Node}, {"value", Node}};
constexpr FieldInfo kBinOpFields[] = {{"left", Node}, {"op", Node}, {"right", Node}};
constexpr FieldInfo kUnaryOpFields[] = {{"op", Node}, {"operand", Node}};
constexpr FieldInfo kLambdaFields[] = {{"args", Node}, {"body", Node}};
constexpr FieldInfo kIfExpFields[] = {{"test", Node}, {"body", Node}, {"orelse", Node}};
constexpr FieldInfo kDictFields[] = {{"keys", NodeList}, {"values", NodeList}};
constexpr FieldInfo kSetFields[] = {{"elts", NodeList}};
constexpr FieldInfo kListCompFields[] = {{"elt", Node}, {"generators", NodeList}};
constexpr FieldInfo kSetCompFields[] = {{"elt", Node}, {"generators", NodeList}};
constexpr FieldInfo kDictCompFields[] = {{"key", Node}, {"value", Node}, {"generators", NodeList}};
constexpr FieldInfo kGeneratorExpFields[] = {{"elt", Node}, {"generators", NodeList}};
constexpr FieldInfo kAwaitFields[] = {{"value", Node}};
constexpr FieldInfo kYieldFields[] = {{"value", OptNode}};
constexpr FieldInfo kYieldFromFields[] = {{"value", Node}};
constexpr FieldInfo kCompareFields[] = {
    {"left", Node}, {"ops", NodeList}, {"comparators", NodeList}};
constexpr FieldInfo kCallFields[] = {{"func", Node}, {"args", NodeList}, {"keywords", NodeList}};
constexpr FieldInfo kFormattedValueFields[] = {
    {"value", Node}, {"conversion", Int}, {"format_spec", OptNode}};
constexpr FieldInfo kJoinedStrFields[] = {{"values", NodeList}};
// value is typed Constant, meaning the literal itself rather than a child node; kind is optional
// text.
constexpr FieldInfo kConstantFields[] = {{"value", Constant}, {"kind", OptStr}};
constexpr FieldInfo kAttributeFields[] = {{"value", Node}, {"attr", Str}, {"ctx", Node}};
constexpr FieldInfo kSubscriptFields[] = {{"value", Node}, {"slice", Node}, {"ctx", Node}};
constexpr FieldInfo kStarredFields[] = {{"value", Node}, {"ctx", Node}};
constexpr FieldInfo kNameFields[] = {{"id", Str}, {"ctx", Node}};
constexpr FieldInfo kListFields[] = {{"elts", NodeList}, {"ctx", Node}};
constexpr FieldInfo kTupleFields[] = {{"elts", NodeList}, {"ctx", Node}};
constexpr FieldInfo kSliceFields[] = {{"lower", OptNode}, {"upper", OptNode}, {"step", OptNode}};
// The lowercase kind names (comprehension, arguments, arg, keyword, alias, withitem, match_case)
// keep their case both in these table names and in the kind names that kind_from_name matches.
constexpr FieldInfo kcomprehensionFields[] = {
    {"target", Node}, {"iter", Node}, {"ifs", NodeList}, {"is_async", Int}};
constexpr FieldInfo kExceptHandlerFields[] = {
    {"type", OptNode}, {"name", OptStr}, {"body", NodeList}};
// Seven fields in this fixed order; vararg and kwarg are the only optional ones.
constexpr FieldInfo kargumentsFields[] = {
    {"posonlyargs", NodeList}, {"args", NodeList}, {"vararg", OptNode},   {"kwonlyargs", NodeList},
    {"kw_defaults", NodeList}, {"kwarg", OptNode}, {"defaults", NodeList}};
constexpr FieldInfo kargFields[] = {
    {"arg", Str}, {"annotation", OptNode}, {"type_comment", OptStr}};
constexpr FieldInfo kkeywordFields[] = {{"arg", OptStr}, {"value", Node}};
constexpr FieldInfo kaliasFields[] = {{"name", Str}, {"asname", OptStr}};
constexpr FieldInfo kwithitemFields[] = {{"context_expr", Node}, {"optional_vars", OptNode}};
constexpr FieldInfo kmatch_caseFields[] = {
    {"pattern", Node}, {"guard", OptNode}, {"body", NodeList}};
constexpr FieldInfo kMatchValueFields[] = {{"value", Node}};
// MatchSingleton holds a Constant directly, where MatchValue holds an expression node.
constexpr FieldInfo kMatchSingletonFields[] = {{"value", Constant}};
constexpr FieldInfo kMatchSequenceFields[] = {{"patterns", NodeList}};
constexpr FieldInfo kMatchMappingFields[] = {
    {"keys", NodeList}, {"patterns", NodeList}, {"rest", OptStr}};
// kwd_attrs is a list of plain names that sits beside the kwd_patterns nodes.
constexpr FieldInfo kMatchClassFields[] = {
    {"cls", Node}, {"patterns", NodeList}, {"kwd_attrs", StrList}, {"kwd_patterns", NodeList}};
constexpr FieldInfo kMatchStarFields[] = {{"name", OptStr}};
constexpr FieldInfo kMatchAsFields[] = {{"pattern", OptNode}, {"name", OptStr}};
constexpr FieldInfo kMatchOrFields[] = {{"patterns", NodeList}};
// TypeIgnore's fields are an Int line number and a Str tag, not nodes.
constexpr FieldInfo kTypeIgnoreFields[] = {{"lineno", Int}, {"tag", Str}};
// Each type-parameter kind may carry a default_value node; only TypeVar also has bound.
constexpr FieldInfo kTypeVarFields[] = {
    {"name", Str}, {"bound", OptNode}, {"default_value", OptNode}};
constexpr FieldInfo kParamSpecFields[] = {{"name", Str}, {"default_value", OptNode}};
constexpr FieldInfo kTypeVarTupleFields[] = {{"name", Str}, {"default_value", OptNode}};

// Indexed by Kind's numeric value, so rows must stay in the Kind enumeration's order; moving one
// row would make info and kind_from_name return another kind's data. Each row gives name,
// category, a flag and its field table, and an empty {} means no fields, as for Pass or the
// operator kinds. The flag is true for statement, expression, ExceptHandler, arg, keyword, alias,
// pattern and type-parameter kinds and false for all the others.
constexpr std::array<KindInfo, kKindCount> kKinds = {{
    {"Module", Category::Mod, false, kModuleFields},
    {"Interactive", Category::Mod, false, kInteractiveFields},
    {"Expression", Category::Mod, false, kExpressionFields},
    {"FunctionType", Category::Mod, false, kFunctionTypeFields},
    {"FunctionDef", Category::Stmt, true, kFunctionDefFields},
    {"AsyncFunctionDef", Category::Stmt, true, kAsyncFunctionDefFields},
    {"ClassDef", Category::Stmt, true, kClassDefFields},
    {"Return", Category::Stmt, true, kReturnFields},
    {"Delete", Category::Stmt, true, kDeleteFields},
    {"Assign", Category::Stmt, true, kAssignFields},
    {"TypeAlias", Category::Stmt, true, kTypeAliasFields},
    {"AugAssign", Category::Stmt, true, kAugAssignFields},
    {"AnnAssign", Category::Stmt, true, kAnnAssignFields},
    {"For", Category::Stmt, true, kForFields},
    {"AsyncFor", Category::Stmt, true, kAsyncForFields},
    {"While", Category::Stmt, true, kWhileFields},
    {"If", Category::Stmt, true, kIfFields},
    {"With", Category::Stmt, true, kWithFields},
    {"AsyncWith", Category::Stmt, true, kAsyncWithFields},
    {"Match", Category::Stmt, true, kMatchFields},
    {"Raise", Category::Stmt, true, kRaiseFields},
    {"Try", Category::Stmt, true, kTryFields},
    {"TryStar", Category::Stmt, true, kTryStarFields},
    {"Assert", Category::Stmt, true, kAssertFields},
    {"Import", Category::Stmt, true, kImportFields},
    {"ImportFrom", Category::Stmt, true, kImportFromFields},
    {"Global", Category::Stmt, true, kGlobalFields},
    {"Nonlocal", Category::Stmt, true, kNonlocalFields},
    {"Expr", Category::Stmt, true, kExprFields},
    {"Pass", Category::Stmt, true, {}},
    {"Break", Category::Stmt, true, {}},
    {"Continue", Category::Stmt, true, {}},
    {"BoolOp", Category::Expr, true, kBoolOpFields},
    {"NamedExpr", Category::Expr, true, kNamedExprFields},
    {"BinOp", Category::Expr, true, kBinOpFields},
    {"UnaryOp", Category::Expr, true, kUnaryOpFields},
    {"Lambda", Category::Expr, true, kLambdaFields},
    {"IfExp", Category::Expr, true, kIfExpFields},
    {"Dict", Category::Expr, true, kDictFields},
    {"Set", Category::Expr, true, kSetFields},
    {"ListComp", Category::Expr, true, kListCompFields},
    {"SetComp", Category::Expr, true, kSetCompFields},
    {"DictComp", Category::Expr, true, kDictCompFields},
    {"GeneratorExp", Category::Expr, true, kGeneratorExpFields},
    {"Await", Category::Expr, true, kAwaitFields},
    {"Yield", Category::Expr, true, kYieldFields},
    {"YieldFrom", Category::Expr, true, kYieldFromFields},
    {"Compare", Category::Expr, true, kCompareFields},
    {"Call", Category::Expr, true, kCallFields},
    {"FormattedValue", Category::Expr, true, kFormattedValueFields},
    {"JoinedStr", Category::Expr, true, kJoinedStrFields},
    {"Constant", Category::Expr, true, kConstantFields},
    {"Attribute", Category::Expr, true, kAttributeFields},
    {"Subscript", Category::Expr, true, kSubscriptFields},
    {"Starred", Category::Expr, true, kStarredFields},
    {"Name", Category::Expr, true, kNameFields},
    {"List", Category::Expr, true, kListFields},
    {"Tuple", Category::Expr, true, kTupleFields},
    {"Slice", Category::Expr, true, kSliceFields},
    {"Load", Category::ExprContext, false, {}},
    {"Store", Category::ExprContext, false, {}},
    {"Del", Category::ExprContext, false, {}},
    {"And", Category::BoolOp, false, {}},
    {"Or", Category::BoolOp, false, {}},
    {"Add", Category::Operator, false, {}},
    {"Sub", Category::Operator, false, {}},
    {"Mult", Category::Operator, false, {}},
    {"MatMult", Category::Operator, false, {}},
    {"Div", Category::Operator, false, {}},
    {"Mod", Category::Operator, false, {}},
    {"Pow", Category::Operator, false, {}},
    {"LShift", Category::Operator, false, {}},
    {"RShift", Category::Operator, false, {}},
    {"BitOr", Category::Operator, false, {}},
    {"BitXor", Category::Operator, false, {}},
    {"BitAnd", Category::Operator, false, {}},
    {"FloorDiv", Category::Operator, false, {}},
    {"Invert", Category::UnaryOp, false, {}},
    {"Not", Category::UnaryOp, false, {}},
    {"UAdd", Category::UnaryOp, false, {}},
    {"USub", Category::UnaryOp, false, {}},
    {"Eq", Category::CmpOp, false, {}},
    {"NotEq", Category::CmpOp, false, {}},
    {"Lt", Category::CmpOp, false, {}},
    {"LtE", Category::CmpOp, false, {}},
    {"Gt", Category::CmpOp, false, {}},
    {"GtE", Category::CmpOp, false, {}},
    {"Is", Category::CmpOp, false, {}},
    {"IsNot", Category::CmpOp, false, {}},
    {"In", Category::CmpOp, false, {}},
    {"NotIn", Category::CmpOp, false, {}},
    {"comprehension", Category::Comprehension, false, kcomprehensionFields},
    {"ExceptHandler", Category::ExceptHandler, true, kExceptHandlerFields},
    {"arguments", Category::Arguments, false, kargumentsFields},
    {"arg", Category::Arg, true, kargFields},
    {"keyword", Category::Keyword, true, kkeywordFields},
    {"alias", Category::Alias, true, kaliasFields},
    {"withitem", Category::WithItem, false, kwithitemFields},
    {"match_case", Category::MatchCase, false, kmatch_caseFields},
    {"MatchValue", Category::Pattern, true, kMatchValueFields},
    {"MatchSingleton", Category::Pattern, true, kMatchSingletonFields},
    {"MatchSequence", Category::Pattern, true, kMatchSequenceFields},
    {"MatchMapping", Category::Pattern, true, kMatchMappingFields},
    {"MatchClass", Category::Pattern, true, kMatchClassFields},
    {"MatchStar", Category::Pattern, true, kMatchStarFields},
    {"MatchAs", Category::Pattern, true, kMatchAsFields},
    {"MatchOr", Category::Pattern, true, kMatchOrFields},
    {"TypeIgnore", Category::TypeIgnore, false, kTypeIgnoreFields},
    {"TypeVar", Category::TypeParam, true, kTypeVarFields},
    {"ParamSpec", Category::TypeParam, true, kParamSpecFields},
    {"TypeVarTuple", Category::TypeParam, true, kTypeVarTupleFields},
}};

}  // namespace

// There is no range check: kind must be an enumerator below kKindCount.
const KindInfo& info(Kind kind) { return kKinds[static_cast<size_t>(kind)]; }

// The name is the one kind_from_name accepts, for example "FunctionDef".
std::string_view name(Kind kind) { return info(kind).name; }

// Exact, case-sensitive match: "Module" is found, "module" is not, and unknown names give nullopt.
std::optional<Kind> kind_from_name(std::string_view name) {
  // Built once on the first call under thread-safe static initialisation, and never deleted, so it
  // stays usable while other statics are destroyed. Its keys view the table's names, which last
  // for the whole program.
  static const auto* const by_name = [] {
    auto* map = new std::unordered_map<std::string_view, Kind>();
    // Row i maps to Kind(i), the same order assumption info relies on.
    for (int i = 0; i < kKindCount; ++i) map->emplace(kKinds[i].name, static_cast<Kind>(i));
    return map;
  }();
  auto found = by_name->find(name);
  if (found == by_name->end()) return std::nullopt;
  return found->second;
}

// Linear scan of the kind's field table that returns the position or -1. For example,
// field_index(Kind::Pass, "body") is -1 and field_index(Kind::Name, "ctx") is 1.
int field_index(Kind kind, std::string_view field) {
  const auto fields = info(kind).fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == field) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace kestrun::syntax
