#include "scanner/core/merger/link_choice.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "lang/errors.h"
#include "scanner/core/merger/record_reads.h"

namespace kestrun::scanner::merger {

using lang::Value;

namespace {

constexpr size_t kMaxSoftLinks = 3;
constexpr std::array<std::string_view, 3> kSoftJustifications = {
    "normalized_hash_equal", "template_normalized_hash_equal", "section_match"};

bool has_soft_justification(const Value& link) {
  for (const Value& entry : items_of(item(link, "evidence"))) {
    const Value type = item(entry, "type");
    if (!type.is_str()) continue;
    for (std::string_view justification : kSoftJustifications) {
      if (type.as_str() == justification) return true;
    }
  }
  return false;
}

// A ranking field as the number its negation gives; anything else fails as `-x` would.
double rank_number(const Value& value) {
  if (value.is_bool()) return value.as_bool() ? 1 : 0;
  if (value.is_int()) return static_cast<double>(value.as_int());
  if (value.is_float()) return value.as_float();
  if (value.is_bigint()) return std::stod(value.as_bigint().decimal);
  throw lang::PyError(lang::PyErrorKind::TypeError, std::string("bad operand type for unary -: '") +
                                                        lang::type_name(value) + "'");
}

struct Ranked {
  // Symbol, function and hash matches first, then the higher score, then the deeper path;
  // larger is better in every place.
  std::array<double, 5> key;
  Value link;
};

Ranked ranked(const Value& candidate) {
  return {{rank_number(item(candidate, "has_symbol_match")),
           rank_number(item(candidate, "has_function_match")),
           rank_number(item(candidate, "has_hash_match")), rank_number(item(candidate, "score")),
           rank_number(item(candidate, "path_depth"))},
          item(candidate, "link")};
}

void rank(std::vector<Ranked>& group) {
  std::stable_sort(group.begin(), group.end(),
                   [](const Ranked& a, const Ranked& b) { return a.key > b.key; });
}

}  // namespace

Value choose_best_links(const Value& candidates) {
  std::vector<Ranked> hard, soft;
  for (const Value& candidate : items_of(candidates)) {
    const Value link = item(candidate, "link");
    const Value confidence = item(link, "link_confidence");
    if (confidence == Value("hard")) {
      hard.push_back(ranked(candidate));
    } else if (confidence == Value("soft") && has_soft_justification(link)) {
      soft.push_back(ranked(candidate));
    }
  }
  rank(hard);
  rank(soft);
  Value chosen = Value::list();
  if (!hard.empty()) {
    chosen.append(hard.front().link);
  } else {
    for (size_t i = 0; i < soft.size() && i < kMaxSoftLinks; ++i) chosen.append(soft[i].link);
  }
  return chosen;
}

}  // namespace kestrun::scanner::merger
