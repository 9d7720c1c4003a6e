// The preprocessor's shared primitives: the debug switch, the identifier denylist and the content
// hashes that every artifact carries.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/regex.h"
#include "lang/value.h"
#include "scanner/core/prompt_text.h"

namespace kestrun::scanner::gitingest_preprocessor {

// Debug lines go through one replaceable printer: the binding routes them through the module's own
// `_debug_print`, so the tracing component's setting (or a caller that rebinds the function)
// decides at every line. Without a printer, `KESTRUN_DEBUG` decides.
using DebugPrinter = std::function<void(std::string_view message)>;
void set_debug_printer(DebugPrinter printer);
void debug_print(std::string_view message);

inline constexpr std::array<std::string_view, 32> kDenylistIdentifiers = {
    "FILE_PATHS",    "FILE_PATH",   "BASE_DIR",          "BASE_PATH",   "ROOT_DIR",
    "ROOT_PATH",     "API_KEY",     "API_SECRET",        "API_TOKEN",   "ACCESS_TOKEN",
    "SECRET_KEY",    "TOKEN",       "PASSWORD",          "CREDENTIALS", "AUTH_TOKEN",
    "DATABASE_URL",  "DB_URL",      "CONNECTION_STRING", "CONN_STRING", "CONFIG_PATH",
    "SETTINGS_PATH", "ENV_FILE",    "ENV_PATH",          "LOG_FILE",    "LOG_PATH",
    "OUTPUT_FILE",   "OUTPUT_PATH", "__init__",          "__main__",    "__version__",
    "__name__",      "__file__",
};

// True when the upper-cased name equals or contains an upper-cased denylisted name.
bool is_denylisted_identifier(std::string_view variable_name);

std::string sha256_text(std::string_view text);
// The "hashes" map: raw_hash, then normalized_hash and template_normalized_hash on request.
lang::Value compute_hashes(std::string_view content, bool normalize = true,
                           bool template_normalize = false);

// A line's leading white space in a pattern, "^" + kIndentation + "def": Python's "\s" without the
// line feed, as one character class. Written "^\s*" the pattern gives the same matches but rescans
// a long blank stretch from each of its lines.
inline const std::string kIndentation = std::string(R"([\t\x0b\x0c\r\x1c-\x1f \x85\xa0)") +
                                        "\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*";

// The matches of a multi-line pattern "^" + kIndentation + keyword + ..., in text order. Only a
// line whose indentation the keyword directly follows can match, so the pattern is tried at the
// start of those lines alone, which costs far less than trying every line start of a long file.
std::vector<lang::Match> line_statement_matches(const lang::Regex& pattern,
                                                const lang::RegexSubject& subject,
                                                std::string_view keyword);

// Each value once, ascending by code point (the byte order of UTF-8).
std::vector<std::string> sorted_distinct(std::vector<std::string> values);

}  // namespace kestrun::scanner::gitingest_preprocessor
