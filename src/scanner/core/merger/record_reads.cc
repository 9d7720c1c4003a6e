/*
 * Each read checks the value's kind before using it. On a mismatch it throws lang::PyError with
 * the kind and message that Python's own operator would give. has is the exception: it reads a
 * dict without checking.
 */
#include "scanner/core/merger/record_reads.h"

#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/utf8.h"

namespace kestrun::scanner::merger {

using lang::PyError;
using lang::PyErrorKind;
using lang::Value;

namespace {

std::string quoted_type(const Value& value) {
  return std::string("'") + lang::type_name(value) + "'";
}

}  // namespace

Value item(const Value& record, std::string_view key) {
  if (!record.is_dict()) {
    throw PyError(PyErrorKind::TypeError, std::string(lang::type_name(record)) +
                                              " indices must be integers or slices, not str");
  }
  const Value* found = record.as_dict().find(key);
  if (!found) throw PyError(PyErrorKind::KeyError, std::string(key));
  return *found;
}

bool has(const Value& record, std::string_view key) { return record.as_dict().contains(key); }

lang::List items_of(const Value& value) {
  // Lists come back directly. Every other kind goes through lang::dynamic::for_each, which decides
  // what iterating it visits.
  if (value.is_list()) return value.as_list();
  lang::List items;
  lang::dynamic::for_each(value, [&items](const Value& item) { items.push_back(item); });
  return items;
}

bool holds_item(const Value& container, const Value& item) {
  switch (container.kind()) {
    case Value::Kind::List:
    case Value::Kind::Tuple:
      for (const Value& element :
           container.is_list() ? container.as_list() : container.as_tuple()) {
        if (element == item) return true;
      }
      return false;
    case Value::Kind::Dict:
      // Evaluated only for its error, so an item that cannot be a dict key fails here. Only a text
      // item can then be found among the keys.
      lang::dynamic::hash_key(item);  // an unhashable item fails as dict lookup does
      return item.is_str() && container.as_dict().contains(item.as_str());
    case Value::Kind::Str:
      if (!item.is_str()) {
        throw PyError(PyErrorKind::TypeError,
                      std::string("'in <string>' requires string as left operand, not ") +
                          lang::type_name(item));
      }
      // This is a substring test, as in Python: "bc" in "abc" holds.
      return container.as_str().find(item.as_str()) != std::string::npos;
    default:
      throw PyError(PyErrorKind::TypeError,
                    "argument of type " + quoted_type(container) + " is not iterable");
  }
}

Value first_item(const Value& value) {
  // value[0] on a dict looks up the key 0, hence a KeyError rather than an index error.
  if (value.is_dict()) throw PyError(PyErrorKind::KeyError, "0");
  if (!value.is_str() && !value.is_list() && !value.is_tuple()) {
    throw PyError(PyErrorKind::TypeError, quoted_type(value) + " object is not subscriptable");
  }
  // A text is first cut to its first character by head, so at most one item is listed instead of
  // the whole string.
  lang::List items = value.is_str() ? items_of(head(value, 1)) : items_of(value);
  if (items.empty()) throw PyError(PyErrorKind::IndexError, "list index out of range");
  return items.front();
}

Value head(const Value& value, size_t count) {
  if (value.is_str()) {
    return lang::utf8::slice(value.as_str(), 0, static_cast<int64_t>(count));
  }
  if (value.is_list() || value.is_tuple()) {
    const lang::List& items = value.is_list() ? value.as_list() : value.as_tuple();
    // A count past the end is clamped, so head of a 2-item list with count 5 is the whole list.
    // Lists stay lists and tuples stay tuples.
    lang::List kept(items.begin(),
                    items.begin() + static_cast<std::ptrdiff_t>(std::min(count, items.size())));
    return value.is_list() ? Value::list(std::move(kept)) : Value::tuple(std::move(kept));
  }
  throw PyError(PyErrorKind::TypeError, quoted_type(value) + " object is not subscriptable");
}

std::string last_dotted_part(const Value& name) {
  const std::string& whole = text(name, "split");
  const size_t dot = whole.rfind('.');
  // "pkg.mod.P" gives "P". With no dot the whole text comes back, and a trailing dot gives an
  // empty text.
  return dot == std::string::npos ? whole : whole.substr(dot + 1);
}

}  // namespace kestrun::scanner::merger
