/*
 * Maps each Value kind to the Python type name it mirrors; Int and BigInt both report "int".
 */
#include "lang/value.h"

namespace kestrun::lang {

const char* type_name(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::None:
      return "NoneType";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Int:
    case Value::Kind::BigInt:
      return "int";
    case Value::Kind::Float:
      return "float";
    case Value::Kind::Str:
      return "str";
    case Value::Kind::List:
      return "list";
    case Value::Kind::Dict:
      return "dict";
    case Value::Kind::Tuple:
      return "tuple";
  }
  // Reached only for a kind outside the cases listed above.
  return "object";
}

}  // namespace kestrun::lang
