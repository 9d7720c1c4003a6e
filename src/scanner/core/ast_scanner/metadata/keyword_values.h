// The rendered keyword arguments of a record's ArgData, read the way the extractors read them:
// text by str(), numbers by the interpreter's float() and int().
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lang/value.h"

namespace kestrun::scanner::ast_scanner {

// Texts longer than this are hashed but never copied into the metadata.
inline constexpr size_t kMaxCopiedTextLength = 200;

// arg_data["arguments"]["keyword_args"], empty where a level is missing.
const lang::Dict& keyword_args_of(const lang::Value& arg_data);

// The text with every leading and trailing '"' and "'" removed.
std::string strip_quotes(std::string_view text);
// float(value) and int(value); nullopt where the interpreter raises ValueError or TypeError.
std::optional<double> to_float(const lang::Value& value);
std::optional<lang::Value> to_int(const lang::Value& value);

// Whether a text is short enough to be copied (lengths in code points).
bool is_copyable(std::string_view text);

}  // namespace kestrun::scanner::ast_scanner
