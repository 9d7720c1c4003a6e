/*
 * Joins each field as name=repr, separated by ", ", inside "ClassName(...)"; two fields give
 * "P(a=…, b=…)". text_list turns shared texts into a list value of strings.
 */
#include "scanner/core/pattern_loader/record_repr.h"

#include "lang/repr.h"

namespace kestrun::scanner::pattern_loader {

std::string record_repr(std::string_view class_name,
                        const std::vector<std::pair<std::string_view, lang::Value>>& fields) {
  std::string out(class_name);
  out += '(';
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += fields[i].first;
    out += '=';
    out += lang::repr(fields[i].second);
  }
  out += ')';
  return out;
}

lang::Value text_list(const std::vector<lang::SharedText>& items) {
  lang::List values;
  values.reserve(items.size());
  for (const lang::SharedText& item : items) values.emplace_back(item.str());
  return lang::Value::list(std::move(values));
}

}  // namespace kestrun::scanner::pattern_loader
