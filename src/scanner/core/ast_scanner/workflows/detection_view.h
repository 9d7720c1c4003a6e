// The fields of a detection record that the call graph reads, each looked up once: a graph
// reads them many times per detection (node, workflow edges, evidence, data flow).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lang/value.h"

namespace kestrun::scanner::ast_scanner::workflows {

// A detection's "arguments" -> "arg_variables", each member once, in the list's order; none
// when either key is absent.
class ArgVariables {
 public:
  explicit ArgVariables(const lang::Dict& detection);
  const std::vector<lang::Value>& values() const { return values_; }
  const std::vector<std::string>& keys() const { return keys_; }
  bool contains(const std::string& key) const;
  // The members that `other` holds too, in this detection's order.
  lang::Value shared_with(const ArgVariables& other) const;

 private:
  std::vector<lang::Value> values_;
  std::vector<std::string> keys_;
  std::vector<uint32_t> by_key_;  // positions in key order, for membership
};

// Required fields raise KeyError when read and absent, as record[key] would.
class DetectionView {
 public:
  // `item` is a detection record (AttributeError otherwise, as record.get would raise); it must
  // outlive the view.
  explicit DetectionView(const lang::Value& item);

  const lang::Value& item() const { return *item_; }
  const lang::Dict& record() const { return *record_; }
  const lang::Value& feature_id() const { return required(feature_id_, "feature_id"); }
  const lang::Value& callee() const { return required(callee_, "callee"); }
  const lang::Value& call_type() const { return required(call_type_, "call_type"); }
  const lang::Value& file() const { return required(file_, "file"); }
  const lang::Value& line() const { return required(line_, "line"); }
  const lang::Value& function() const { return required(function_, "function"); }
  const lang::Value* file_or_null() const { return file_; }
  // Built at the first question.
  const ArgVariables& variables() const;

 private:
  static const lang::Value& required(const lang::Value* value, const char* key);

  const lang::Value* item_;
  const lang::Dict* record_;
  const lang::Value* feature_id_;
  const lang::Value* callee_;
  const lang::Value* call_type_;
  const lang::Value* file_;
  const lang::Value* line_;
  const lang::Value* function_;
  mutable std::optional<ArgVariables> variables_;
};

std::vector<DetectionView> detection_views(const lang::Value& detections);

}  // namespace kestrun::scanner::ast_scanner::workflows
