// The reads the merger makes on records, with the errors the interpreter gives for values of
// the wrong kind (the merger guards none of them: hand-made input fails the Python way).
#pragma once

#include <string>
#include <string_view>

#include "lang/value.h"

namespace kestrun::scanner::merger {

// record.get(key) and record.get(key, fallback); AttributeError when `record` is no dict.
lang::Value get(const lang::Value& record, std::string_view key);
lang::Value get_or(const lang::Value& record, std::string_view key, lang::Value fallback);
// record[key]: KeyError when absent, TypeError when `record` is no dict.
lang::Value item(const lang::Value& record, std::string_view key);
// key in record, for a record known to be a dict.
bool has(const lang::Value& record, std::string_view key);

// The text behind a call of one of str's methods; AttributeError ("'int' object has no
// attribute 'strip'") for anything else.
const std::string& text_for(const lang::Value& value, std::string_view method);

// for item in value: list and tuple items, dict keys, the characters of a text.
lang::List items_of(const lang::Value& value);
// item in container, for lists, tuples, dicts and texts.
bool contains(const lang::Value& container, const lang::Value& item);
// value[0] and value[:count] for texts, lists and tuples.
lang::Value first_item(const lang::Value& value);
lang::Value head(const lang::Value& value, size_t count);
// The last "."-separated part of a text (text.split(".")[-1]).
std::string last_dotted_part(const lang::Value& text);

}  // namespace kestrun::scanner::merger
