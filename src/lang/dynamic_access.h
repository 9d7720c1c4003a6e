// Reading untyped documents the way Python code reads them: d.get(...), s.lower(), `in`,
// `for`, set membership. A value of the wrong kind raises the interpreter's AttributeError or
// TypeError with its own text, so callers of a stage see what the interpreter would show.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/utf8.h"
#include "lang/value.h"

namespace kestrun::lang::dynamic {

// "'int' object has no attribute 'lower'".
[[noreturn]] void raise_no_attribute(const Value& object, std::string_view attribute);
// "sequence item 1: expected str instance, NoneType found", as separator.join(items) raises
// it for the first item that is not text.
[[noreturn]] void raise_join_item(size_t index, std::string_view type_name);
// "unsupported operand type(s) for -: 'str' and 'int'", as `left - right` raises it.
[[noreturn]] void raise_unsupported_subtraction(const Value& left, const Value& right);

// Fallbacks for get() that live as long as the process; nothing may change them.
const Value& none();
const Value& empty_text();
const Value& empty_list();
const Value& empty_dict();

// object.get(key, fallback) of a dict: the stored value, or `fallback` itself, which is why a
// temporary fallback is refused.
const Value& get(const Value& object, std::string_view key, const Value& fallback = none());
const Value& get(const Value& object, std::string_view key, Value&& fallback) = delete;
// The text itself, for a method of str (`attribute` names it in the error).
const std::string& text(const Value& object, std::string_view attribute);
// object.lower() with full Unicode case mapping.
std::string lower(const Value& object);
// `needle in container`: substring of a text, key of a dict, element of a list or tuple.
bool contains(const Value& container, std::string_view needle);
// len(object): code points of a text, items of a list or tuple, keys of a dict.
size_t length(const Value& object);

// `for item in iterable`: list and tuple items, dict keys, the characters of a text.
template <typename Visit>
void for_each(const Value& iterable, Visit&& visit);

// items.pop() of a list: the last item taken off, or the interpreter's IndexError when the
// list is empty (a stack that Python code emptied in between, say).
template <typename Item>
Item pop(std::vector<Item>& items);

// A key under which Python's sets and dicts would find the value: equal values (1, 1.0, True)
// share it. Lists and dicts raise "unhashable type: 'list'".
std::string hash_key(const Value& value);

namespace detail {
[[noreturn]] void raise_not_iterable(const Value& object);
[[noreturn]] void raise_pop_from_empty_list();
}  // namespace detail

template <typename Item>
Item pop(std::vector<Item>& items) {
  if (items.empty()) detail::raise_pop_from_empty_list();
  Item last = std::move(items.back());
  items.pop_back();
  return last;
}

template <typename Visit>
void for_each(const Value& iterable, Visit&& visit) {
  switch (iterable.kind()) {
    case Value::Kind::List:
      for (const Value& item : iterable.as_list()) visit(item);
      return;
    case Value::Kind::Tuple:
      for (const Value& item : iterable.as_tuple()) visit(item);
      return;
    case Value::Kind::Dict:
      for (const auto& entry : iterable.as_dict()) visit(Value(entry.key));
      return;
    case Value::Kind::Str:
      for (size_t i = 0, start = 0; i < iterable.as_str().size(); start = i) {
        utf8::next(iterable.as_str(), i);
        visit(Value(std::string_view(iterable.as_str()).substr(start, i - start)));
      }
      return;
    default:
      detail::raise_not_iterable(iterable);
  }
}

}  // namespace kestrun::lang::dynamic
