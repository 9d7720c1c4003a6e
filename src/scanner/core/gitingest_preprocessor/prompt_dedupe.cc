/*
 * Drops redundant prompt_block records. Each prompt block gets a key made from its path, an
 * identity (or else its detected pattern) and a normalized-text hash. One record per key is
 * chosen, and a triple-quoted record replaces a chosen one of another kind. Records that are not
 * prompt blocks pass through, and survivors keep input order.
 */
#include "scanner/core/gitingest_preprocessor/prompt_dedupe.h"

#include <optional>
#include <string>
#include <unordered_map>

#include "lang/errors.h"
#include "scanner/core/gitingest_preprocessor/primitives.h"

namespace kestrun::scanner::gitingest_preprocessor {

namespace {

// A missing key gives a default Value, so absence and an explicit None are treated alike.
lang::Value field(const lang::Value& record, std::string_view key) {
  const lang::Value* value = record.get(key);
  return value ? *value : lang::Value();
}

bool is_prompt_block(const lang::Value& record) {
  return record.is_dict() && field(record, "type") == lang::Value("prompt_block");
}

std::string text_of(const lang::Value& value) {
  if (!value.is_str()) {
    throw lang::PyError(lang::PyErrorKind::TypeError, "prompt block fields must be text");
  }
  return value.as_str();
}

// Precedence: symbol_hints.qualified_var, then "context.name", then name alone, then context, with
// the record's own context before the hints'. Example: name "P" and context "build" give
// "build.P". When all are absent the result is falsy.
lang::Value identity_of(const lang::Value& record) {
  lang::Value hints = field(record, "symbol_hints");
  if (!hints.is_dict()) hints = lang::Value::dict();
  lang::Value qualified = field(hints, "qualified_var");
  if (qualified) return qualified;
  lang::Value name = field(record, "variable_name");
  lang::Value context = field(record, "function_context");
  if (!context) context = field(hints, "function_context");
  // text_of throws TypeError when either field is not text.
  if (name && context) return text_of(context) + "." + text_of(name);
  if (name) return name;
  return context;
}

lang::Value text_hash_of(const lang::Value& record) {
  // A "hashes" field wins even without normalized_hash, which then yields None; content is hashed
  // only when "hashes" is absent.
  if (const lang::Value* hashes = record.get("hashes")) {
    return hashes->is_dict() ? field(*hashes, "normalized_hash") : lang::Value();
  }
  if (const lang::Value* content = record.get("content")) {
    return sha256_text(normalize_prompt_text(text_of(*content)));
  }
  return lang::Value();
}

// One part of a grouping key, written so that different values never give the same text.
void append_key_part(std::string& key, const lang::Value& value) {
  std::string part;
  char tag;
  if (value.is_none()) {
    tag = 'N';
  } else if (value.is_str()) {
    tag = 'S';
    part = value.as_str();
  } else if (value.is_bool() || value.is_int()) {
    tag = 'I';  // True and 1 are one key, as in a Python tuple key
    part = std::to_string(value.is_bool() ? int64_t{value.as_bool()} : value.as_int());
  } else {
    throw lang::PyError(lang::PyErrorKind::TypeError, "unhashable prompt block field");
  }
  key += tag;
  // A tag plus a length prefix keeps parts distinct: the string "1" becomes "S1:1" and the int 1
  // becomes "I1:1".
  key += std::to_string(part.size());
  key += ':';
  key += part;
}

std::string grouping_key(const lang::Value& record) {
  lang::Value identity = identity_of(record);
  std::string key;
  append_key_part(key, field(record, "path"));
  // When there is no identity, the detected pattern stands in for it.
  append_key_part(key, identity ? identity : field(record, "detected_pattern"));
  append_key_part(key, text_hash_of(record));
  return key;
}

}  // namespace

std::vector<size_t> surviving_prompt_blocks(const lang::List& records) {
  std::vector<std::optional<std::string>> keys(records.size());
  std::unordered_map<std::string, size_t> chosen;
  size_t removed = 0;
  const lang::Value triple_quoted("triple_quoted_string");
  for (size_t i = 0; i < records.size(); ++i) {
    if (!is_prompt_block(records[i])) continue;
    keys[i] = grouping_key(records[i]);
    // The first record with a key is chosen. A later duplicate replaces it only when the later one
    // is triple-quoted and the chosen one is not, so the first triple-quoted record with that key
    // wins.
    auto [slot, inserted] = chosen.emplace(*keys[i], i);
    if (inserted) continue;
    // Counts every record past the first for each key.
    ++removed;
    if (field(records[i], "detected_pattern") == triple_quoted &&
        !(field(records[slot->second], "detected_pattern") == triple_quoted)) {
      slot->second = i;
    }
  }

  // Records that are not prompt blocks have no key and are always kept.
  std::vector<size_t> kept;
  for (size_t i = 0; i < records.size(); ++i) {
    // Equal records share a key, so only the record chosen for this key can equal this one.
    if (!keys[i] || records[i] == records[chosen.at(*keys[i])]) kept.push_back(i);
  }
  if (removed > 0) {
    debug_print("[GITINGEST] De-duplicated " + std::to_string(removed) +
                " redundant prompt blocks");
  }
  return kept;
}

// Copies the surviving records in input order.
lang::List dedupe_prompt_blocks(const lang::List& records) {
  lang::List kept;
  for (size_t i : surviving_prompt_blocks(records)) kept.push_back(records[i]);
  return kept;
}

}  // namespace kestrun::scanner::gitingest_preprocessor
