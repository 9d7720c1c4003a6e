#include "scanner/core/ast_scanner/workflows/data_flow.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "lang/errors.h"
#include "scanner/core/ast_scanner/workflows/record_fields.h"

namespace kestrun::scanner::ast_scanner::workflows {

namespace {

constexpr std::string_view kDependsOn = "depends_on";

// The endpoint pairs of the edges made so far, indexed once at the first question.
class JoinedPairs {
 public:
  explicit JoinedPairs(const lang::List& edges) : edges_(edges) {}

  bool contains(const lang::Value& from, const lang::Value& to) {
    if (!indexed_) {
      for (const lang::Value& edge : edges_) {
        const lang::Dict& fields = record_of(edge);
        const lang::Value* edge_from = fields.find("from");
        const lang::Value* edge_to = fields.find("to");
        if (edge_from && edge_to) pairs_.insert(composite_key({edge_from, edge_to}));
      }
      indexed_ = true;
    }
    return pairs_.contains(composite_key({&from, &to}));
  }

  void add(const lang::Value& from, const lang::Value& to) {
    if (indexed_) pairs_.insert(composite_key({&from, &to}));
  }

 private:
  const lang::List& edges_;
  bool indexed_ = false;
  std::unordered_set<std::string> pairs_;
};

// The detections of one file and function in line order, with their argument variables and,
// per variable, the positions of the detections that pass it.
class FunctionSteps {
 public:
  explicit FunctionSteps(const std::vector<const lang::Dict*>& records) {
    for (const lang::Dict* record : records) {
      steps_.push_back(Step{record, required_field(*record, "line"), ArgVariables(*record), {}});
    }
    std::stable_sort(steps_.begin(), steps_.end(),
                     [](const Step& a, const Step& b) { return less_than(a.line, b.line); });
    std::unordered_map<std::string_view, size_t> variable_ids;
    for (size_t i = 0; i < steps_.size(); ++i) {
      for (const std::string& key : steps_[i].variables.keys()) {
        auto [found, added] = variable_ids.try_emplace(key, holders_.size());
        if (added) holders_.emplace_back();
        std::vector<size_t>& holders = holders_[found->second];
        steps_[i].later_holders.push_back({found->second, holders.size() + 1});
        holders.push_back(i);
      }
    }
  }

  size_t size() const { return steps_.size(); }
  const lang::Dict& record(size_t i) const { return *steps_[i].record; }
  const lang::Value& line(size_t i) const { return steps_[i].line; }
  const ArgVariables& variables(size_t i) const { return steps_[i].variables; }

  // Calls `visit(j, k)` for every later step j that also passes the k-th variable of step i.
  template <typename Visit>
  void for_each_later_holder(size_t i, Visit visit) const {
    const std::vector<HolderRange>& ranges = steps_[i].later_holders;
    for (size_t k = 0; k < ranges.size(); ++k) {
      const std::vector<size_t>& holders = holders_[ranges[k].variable];
      for (size_t h = ranges[k].first; h < holders.size(); ++h) visit(holders[h], k);
    }
  }

 private:
  struct HolderRange {
    size_t variable;
    size_t first;  // the first holder after the step itself
  };
  struct Step {
    const lang::Dict* record;
    lang::Value line;
    ArgVariables variables;
    std::vector<HolderRange> later_holders;
  };
  std::vector<Step> steps_;
  std::vector<std::vector<size_t>> holders_;
};

lang::Value data_flow_edge(const FunctionSteps& steps, size_t source, size_t target,
                           const std::vector<size_t>& shared) {
  const lang::Dict& from = steps.record(source);
  const lang::Dict& to = steps.record(target);
  lang::Value shared_variables = lang::Value::list();
  for (size_t k : shared) shared_variables.append(steps.variables(source).values()[k]);
  lang::Value evidence = lang::Value::dict();
  evidence.as_dict().set("shared_variables", shared_variables);
  evidence.as_dict().set("line_proximity", difference(steps.line(source), steps.line(target)));

  lang::Value edge = lang::Value::dict();
  lang::Dict& fields = edge.as_dict();
  fields.set("from", required_field(from, "feature_id"));
  fields.set("to", required_field(to, "feature_id"));
  fields.set("label", kDependsOn);
  fields.set("edge_type", "data_flow");
  fields.set("from_name", required_field(from, "callee"));
  fields.set("to_name", required_field(to, "callee"));
  fields.set("from_line", steps.line(source));
  fields.set("to_line", steps.line(target));
  fields.set("evidence", evidence);
  return edge;
}

// Candidates of each source are its next step and the later steps it shares a variable with,
// found through the variables' holder lists: the work follows the edges made, not the square
// of the function's size.
void connect_function(const FunctionSteps& steps, lang::List& edges, EdgeKeySet& edge_set,
                      JoinedPairs& joined) {
  const size_t n = steps.size();
  std::vector<std::vector<size_t>> shared(n);
  std::vector<char> candidate(n, 0);
  std::vector<size_t> targets;
  for (size_t i = 0; i + 1 < n; ++i) {
    targets.clear();
    auto consider = [&](size_t j) {
      if (!candidate[j]) {
        candidate[j] = 1;
        targets.push_back(j);
      }
    };
    steps.for_each_later_holder(i, [&](size_t j, size_t k) {
      consider(j);
      shared[j].push_back(k);
    });
    consider(i + 1);
    std::sort(targets.begin(), targets.end());
    for (size_t j : targets) {
      const lang::Value& from = required_field(steps.record(i), "feature_id");
      const lang::Value& to = required_field(steps.record(j), "feature_id");
      if (!edge_set.contains(from, to, kDependsOn) && !joined.contains(from, to)) {
        edges.push_back(data_flow_edge(steps, i, j, shared[j]));
        edge_set.add(from, to, kDependsOn);
        joined.add(from, to);
      }
      shared[j].clear();
      candidate[j] = 0;
    }
  }
}

}  // namespace

ArgVariables::ArgVariables(const lang::Dict& detection) {
  const lang::Value* arguments = detection.find("arguments");
  if (!arguments) return;
  const lang::Value* variables = record_of(*arguments).find("arg_variables");
  if (!variables) return;
  for (const lang::Value& variable : items_of(*variables)) {
    if (variable.is_list() || variable.is_dict()) {
      throw lang::PyError(lang::PyErrorKind::TypeError,
                          std::string("unhashable type: '") + lang::type_name(variable) + "'");
    }
    std::string key = value_key(variable);
    if (!members_.insert(key).second) continue;
    values_.push_back(variable);
    keys_.push_back(std::move(key));
  }
}

lang::Value ArgVariables::shared_with(const ArgVariables& other) const {
  lang::Value shared = lang::Value::list();
  for (size_t k = 0; k < keys_.size(); ++k) {
    if (other.members_.contains(keys_[k])) shared.append(values_[k]);
  }
  return shared;
}

lang::Value extract_edge_evidence(const lang::Dict& source, const lang::Dict& target) {
  lang::Value evidence = lang::Value::dict();
  lang::Dict& fields = evidence.as_dict();
  fields.set("line_range",
             lang::Value::list({required_field(source, "line"), required_field(target, "line")}));
  fields.set("source_function", required_field(source, "function"));
  fields.set("target_function", required_field(target, "function"));
  lang::Value shared = ArgVariables(source).shared_with(ArgVariables(target));
  if (!shared.as_list().empty()) fields.set("shared_arguments", shared);
  return evidence;
}

void infer_data_flow_edges(const lang::Value& detections, lang::List& edges, EdgeKeySet& edge_set) {
  // By file and function: like-named functions of two files never share a group.
  std::vector<std::vector<const lang::Dict*>> groups;
  std::unordered_map<std::string, size_t> group_of;
  const lang::Value no_file("");
  for (const lang::Value& item : items_of(detections)) {
    const lang::Dict& record = record_of(item);
    const lang::Value& function = required_field(record, "function");
    const lang::Value* file = record.find("file");
    auto [found, added] =
        group_of.try_emplace(composite_key({file ? file : &no_file, &function}), groups.size());
    if (added) groups.emplace_back();
    groups[found->second].push_back(&record);
  }
  JoinedPairs joined(edges);
  for (const auto& group : groups) connect_function(FunctionSteps(group), edges, edge_set, joined);
}

}  // namespace kestrun::scanner::ast_scanner::workflows
