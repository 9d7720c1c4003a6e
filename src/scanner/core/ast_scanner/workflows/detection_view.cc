/*
 * Builds the views of detection records that the call graph reads. DetectionView looks each field
 * up once and keeps a pointer to it, raising KeyError only when an absent required field is read.
 * ArgVariables is made on the first variables() call and turns the detection's argument variables
 * into a de-duplicated list with text keys and a sorted index for membership. The views point into
 * the caller's records, so those records must stay alive and unchanged while the views are in use.
 */
#include "scanner/core/ast_scanner/workflows/detection_view.h"

#include <algorithm>
#include <numeric>

#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "scanner/core/ast_scanner/workflows/record_fields.h"

namespace kestrun::scanner::ast_scanner::workflows {

ArgVariables::ArgVariables(const lang::Dict& detection) {
  const lang::Value* arguments = detection.find("arguments");
  if (!arguments) return;
  const lang::Value* variables = record_of(*arguments).find("arg_variables");
  if (!variables) return;
  const lang::List& items = items_of(*variables);
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const lang::Value& variable : items) {
    // Lists and dicts are refused because Python refuses to hash them; every other value is keyed
    // by its hash key, so two equal keys mean the same member.
    if (variable.is_list() || variable.is_dict()) {
      throw lang::PyError(lang::PyErrorKind::TypeError,
                          std::string("unhashable type: '") + lang::type_name(variable) + "'");
    }
    keys.push_back(lang::dynamic::hash_key(variable));
  }
  // Each member once, at its first place.
  std::vector<uint32_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  // A stable sort keeps equal keys in list order, so the first of each run is the earliest
  // occurrence. For items [a, b, a], when a's key is lower, the positions sort to [0, 2, 1]; 0 and
  // 1 are marked first and 2 is dropped.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  std::vector<char> first(items.size(), 0);
  for (size_t k = 0; k < order.size(); ++k) {
    first[order[k]] = k == 0 || keys[order[k]] != keys[order[k - 1]];
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (!first[i]) continue;
    values_.push_back(items[i]);
    keys_.push_back(std::move(keys[i]));
  }
  // contains binary-searches this over keys_, while values_ and keys_ keep list order for
  // values(), keys() and shared_with.
  by_key_.resize(keys_.size());
  std::iota(by_key_.begin(), by_key_.end(), 0);
  std::sort(by_key_.begin(), by_key_.end(),
            [this](uint32_t a, uint32_t b) { return keys_[a] < keys_[b]; });
}

bool ArgVariables::contains(const std::string& key) const {
  auto found = std::lower_bound(by_key_.begin(), by_key_.end(), key,
                                [this](uint32_t p, const std::string& k) { return keys_[p] < k; });
  return found != by_key_.end() && keys_[*found] == key;
}

lang::Value ArgVariables::shared_with(const ArgVariables& other) const {
  lang::Value shared = lang::Value::list();
  for (size_t k = 0; k < keys_.size(); ++k) {
    if (other.contains(keys_[k])) shared.append(values_[k]);
  }
  return shared;
}

DetectionView::DetectionView(const lang::Value& item)
    : item_(&item),
      record_(&record_of(item)),
      feature_id_(record_->find("feature_id")),
      callee_(record_->find("callee")),
      call_type_(record_->find("call_type")),
      file_(record_->find("file")),
      line_(record_->find("line")),
      function_(record_->find("function")) {}

const ArgVariables& DetectionView::variables() const {
  if (!variables_) variables_.emplace(*record_);
  return *variables_;
}

const lang::Value& DetectionView::required(const lang::Value* value, const char* key) {
  if (value) return *value;
  throw lang::PyError(lang::PyErrorKind::KeyError, key);
}

std::vector<DetectionView> detection_views(const lang::Value& detections) {
  std::vector<DetectionView> views;
  const lang::List& items = items_of(detections);
  views.reserve(items.size());
  for (const lang::Value& item : items) views.emplace_back(item);
  return views;
}

}  // namespace kestrun::scanner::ast_scanner::workflows
