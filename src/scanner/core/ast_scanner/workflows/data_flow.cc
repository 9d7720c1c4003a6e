#include "scanner/core/ast_scanner/workflows/data_flow.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "scanner/core/ast_scanner/workflows/record_fields.h"

namespace kestrun::scanner::ast_scanner::workflows {

namespace {

constexpr std::string_view kDependsOn = "depends_on";

// The detections of one file and function in line order and, per argument variable, the
// positions of the detections that pass it.
class FunctionSteps {
 public:
  FunctionSteps(const std::vector<const DetectionView*>& detections, EdgeIndex& index) {
    steps_.reserve(detections.size());
    for (const DetectionView* detection : detections) steps_.push_back(Step{detection, 0});
    std::stable_sort(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) {
      return less_than(a.detection->line(), b.detection->line());
    });
    if (steps_.size() < 2) return;
    std::unordered_map<std::string_view, uint32_t> variable_ids;
    first_holding_.resize(steps_.size() + 1);
    for (size_t i = 0; i < steps_.size(); ++i) {
      steps_[i].id = index.id_of(steps_[i].detection->feature_id());
      first_holding_[i] = holdings_.size();
      for (const std::string& key : steps_[i].detection->variables().keys()) {
        auto [found, added] = variable_ids.try_emplace(key, static_cast<uint32_t>(holders_.size()));
        if (added) holders_.emplace_back();
        std::vector<uint32_t>& holders = holders_[found->second];
        holdings_.push_back(Holding{found->second, static_cast<uint32_t>(holders.size() + 1)});
        holders.push_back(static_cast<uint32_t>(i));
      }
    }
    first_holding_[steps_.size()] = holdings_.size();
  }

  size_t size() const { return steps_.size(); }
  const DetectionView& detection(size_t i) const { return *steps_[i].detection; }
  EdgeIndex::Id id(size_t i) const { return steps_[i].id; }

  // Calls `visit(j, k)` for every later step j that also passes the k-th variable of step i.
  template <typename Visit>
  void for_each_later_holder(size_t i, Visit visit) const {
    for (size_t h = first_holding_[i]; h < first_holding_[i + 1]; ++h) {
      const std::vector<uint32_t>& holders = holders_[holdings_[h].variable];
      for (size_t p = holdings_[h].next_holder; p < holders.size(); ++p) {
        visit(holders[p], h - first_holding_[i]);
      }
    }
  }

 private:
  struct Step {
    const DetectionView* detection;
    EdgeIndex::Id id;
  };
  // One variable of one step: the variable and where that step's later holders begin.
  struct Holding {
    uint32_t variable;
    uint32_t next_holder;
  };
  std::vector<Step> steps_;
  std::vector<std::vector<uint32_t>> holders_;  // by variable: the steps passing it, in order
  std::vector<Holding> holdings_;               // by step, then by the step's variables
  std::vector<size_t> first_holding_;           // by step: its first holding
};

lang::Value data_flow_edge(const DetectionView& from, const DetectionView& to,
                           const std::vector<uint32_t>& shared) {
  lang::List shared_variables;
  shared_variables.reserve(shared.size());
  for (uint32_t k : shared) shared_variables.push_back(from.variables().values()[k]);
  lang::Value evidence = lang::Value::dict();
  evidence.as_dict().set("shared_variables", lang::Value::list(std::move(shared_variables)));
  evidence.as_dict().set("line_proximity", difference(from.line(), to.line()));

  lang::Value edge = lang::Value::dict();
  lang::Dict& fields = edge.as_dict();
  fields.set("from", from.feature_id());
  fields.set("to", to.feature_id());
  fields.set("label", kDependsOn);
  fields.set("edge_type", "data_flow");
  fields.set("from_name", from.callee());
  fields.set("to_name", to.callee());
  fields.set("from_line", from.line());
  fields.set("to_line", to.line());
  fields.set("evidence", std::move(evidence));
  return edge;
}

// Candidates of each source are its next step and the later steps it shares a variable with,
// found through the variables' holder lists: the work follows the edges made, not the square
// of the function's size.
void connect_function(const FunctionSteps& steps, lang::List& edges, EdgeIndex& index) {
  const size_t n = steps.size();
  const EdgeIndex::Id depends_on = index.label_id(kDependsOn);
  std::vector<std::vector<uint32_t>> shared(n);
  std::vector<char> candidate(n, 0);
  std::vector<uint32_t> targets;
  for (size_t i = 0; i + 1 < n; ++i) {
    targets.clear();
    auto consider = [&](uint32_t j) {
      if (!candidate[j]) {
        candidate[j] = 1;
        targets.push_back(j);
      }
    };
    steps.for_each_later_holder(i, [&](uint32_t j, size_t k) {
      consider(j);
      shared[j].push_back(static_cast<uint32_t>(k));
    });
    consider(static_cast<uint32_t>(i + 1));
    std::sort(targets.begin(), targets.end());
    for (uint32_t j : targets) {
      if (!index.has_key(steps.id(i), steps.id(j), depends_on) &&
          !index.joins(steps.id(i), steps.id(j))) {
        edges.push_back(data_flow_edge(steps.detection(i), steps.detection(j), shared[j]));
        index.add(steps.id(i), steps.id(j), depends_on);
      }
      shared[j].clear();
      candidate[j] = 0;
    }
  }
}

}  // namespace

lang::Value extract_edge_evidence(const DetectionView& source, const DetectionView& target) {
  lang::Value evidence = lang::Value::dict();
  lang::Dict& fields = evidence.as_dict();
  fields.set("line_range", lang::Value::list({source.line(), target.line()}));
  fields.set("source_function", source.function());
  fields.set("target_function", target.function());
  lang::Value shared = source.variables().shared_with(target.variables());
  if (!shared.as_list().empty()) fields.set("shared_arguments", shared);
  return evidence;
}

lang::Value extract_edge_evidence(const lang::Value& source, const lang::Value& target) {
  return extract_edge_evidence(DetectionView(source), DetectionView(target));
}

void infer_data_flow_edges(const std::vector<DetectionView>& detections, lang::List& edges,
                           EdgeIndex& index) {
  // By file and function: like-named functions of two files never share a group.
  std::vector<std::vector<const DetectionView*>> groups;
  std::unordered_map<std::string, size_t> group_of;
  const lang::Value no_file("");
  for (const DetectionView& detection : detections) {
    const lang::Value& function = detection.function();
    const lang::Value* file = detection.file_or_null();
    auto [found, added] =
        group_of.try_emplace(pair_key(file ? *file : no_file, function), groups.size());
    if (added) groups.emplace_back();
    groups[found->second].push_back(&detection);
  }
  for (const auto& group : groups) connect_function(FunctionSteps(group, index), edges, index);
}

void infer_data_flow_edges(const lang::Value& detections, lang::List& edges, EdgeIndex& index) {
  infer_data_flow_edges(detection_views(detections), edges, index);
}

}  // namespace kestrun::scanner::ast_scanner::workflows
