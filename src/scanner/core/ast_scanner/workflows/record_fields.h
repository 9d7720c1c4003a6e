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
// The same where the record may be any value: one that is no dict raises the interpreter's
// TypeError for a text subscript.
const lang::Value& required_field(const lang::Value& record, std::string_view key);

// record.get(key, fallback).lower() and the like: a value that is not text raises the
// interpreter's AttributeError for `attribute`.
std::string_view text_field(const lang::Dict& record, std::string_view key,
                            std::string_view fallback, std::string_view attribute = "lower");

// A value that a substring test (`"llm" in call_type`) reads: only text passes, anything else
// raises the interpreter's TypeError.
std::string_view searched_text(const lang::Value& value);
std::string_view searched_field(const lang::Dict& record, std::string_view key,
                                std::string_view fallback);

// separator.join(parts): an item that is not text raises the interpreter's TypeError.
std::string join_texts(const lang::List& parts, std::string_view separator);

// The key under which a Python dict would find the pair (a, b).
std::string pair_key(const lang::Value& a, const lang::Value& b);

// a < b for the values that records sort by (numbers with numbers, texts with texts);
// other pairs raise TypeError as the interpreter's sort would.
bool less_than(const lang::Value& a, const lang::Value& b);
// b - a for two line numbers.
lang::Value difference(const lang::Value& a, const lang::Value& b);

}  // namespace kestrun::scanner::ast_scanner::workflows
