// Reading stage records as the interpreter's dict.get, dict[key] and str methods would: the
// errors that a malformed record raises are the ones a caller of the Python functions expects.
#pragma once

#include <string>
#include <string_view>

#include "lang/value.h"

namespace kestrun::scanner::ast_scanner::workflows {

// The items of a list or tuple argument; anything else raises TypeError.
const lang::List& items_of(const lang::Value& sequence);

// A record that is not a dict raises AttributeError, as `record.get(...)` would.
const lang::Dict& record_of(const lang::Value& value);

// record.get(key, fallback).
lang::Value field_or(const lang::Dict& record, std::string_view key, lang::Value fallback);

// record[key]: KeyError when absent.
const lang::Value& required_field(const lang::Dict& record, std::string_view key);

// record.get(key, fallback) where the value must be text for what follows (a substring test,
// lower()); a value of another type raises TypeError naming `what`.
std::string_view text_field(const lang::Dict& record, std::string_view key,
                            std::string_view fallback);
std::string_view text_value(const lang::Value& value, std::string_view what);

// A hashable identity of a value for hash maps: texts by their content, other values by
// their repr, so that a text never collides with a number.
std::string value_key(const lang::Value& value);
// Identity of a sequence of values (the parts length-prefixed, so no separator can collide).
std::string composite_key(std::initializer_list<const lang::Value*> parts);

// a < b for the values that records sort by (numbers with numbers, texts with texts);
// other pairs raise TypeError as the interpreter's sort would.
bool less_than(const lang::Value& a, const lang::Value& b);
// b - a for two line numbers.
lang::Value difference(const lang::Value& a, const lang::Value& b);

}  // namespace kestrun::scanner::ast_scanner::workflows
