#include "scanner/core/ast_scanner/workflows/edge_keys.h"

#include "scanner/core/ast_scanner/workflows/record_fields.h"

namespace kestrun::scanner::ast_scanner::workflows {

void EdgeKeySet::load(const lang::Value& member) {
  if (!member.is_tuple() || member.as_tuple().size() != 3) return;
  const lang::List& parts = member.as_tuple();
  keys_.insert(composite_key({&parts[0], &parts[1], &parts[2]}));
}

bool EdgeKeySet::contains(const lang::Value& from, const lang::Value& to,
                          std::string_view label) const {
  const lang::Value label_value(label);
  return keys_.contains(composite_key({&from, &to, &label_value}));
}

void EdgeKeySet::add(const lang::Value& from, const lang::Value& to, std::string_view label) {
  const lang::Value label_value(label);
  keys_.insert(composite_key({&from, &to, &label_value}));
  added_.push_back(lang::Value::tuple({from, to, label_value}));
}

}  // namespace kestrun::scanner::ast_scanner::workflows
