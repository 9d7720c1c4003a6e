// The reads the merger makes on records beyond lang::dynamic's, with the errors the interpreter
// gives for values of the wrong kind (hand-made input fails the Python way).
#pragma once

#include <string>
#include <string_view>

#include "lang/dynamic_access.h"
#include "lang/value.h"

namespace kestrun::scanner::merger {

using lang::dynamic::get;
using lang::dynamic::text;

// record[key]: KeyError when absent, TypeError when `record` is no dict.
lang::Value item(const lang::Value& record, std::string_view key);
// key in record, for a record known to be a dict.
bool has(const lang::Value& record, std::string_view key);

// The items `for item in value` visits, as a list.
lang::List items_of(const lang::Value& value);
// item in container for any item (lang::dynamic::contains takes texts).
bool holds_item(const lang::Value& container, const lang::Value& item);
// value[0] and value[:count] for texts, lists and tuples.
lang::Value first_item(const lang::Value& value);
lang::Value head(const lang::Value& value, size_t count);
// The last "."-separated part of a text (text.split(".")[-1]).
std::string last_dotted_part(const lang::Value& name);

}  // namespace kestrun::scanner::merger
