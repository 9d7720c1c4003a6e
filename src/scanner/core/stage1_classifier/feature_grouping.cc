/*
 * Partitions a merged document's AST nodes into (file, class) groups and builds one classified
 * record per group. Grouping runs in a fixed order: add every node, index_files,
 * pull_helpers_into_only_class, move_members_to_their_class, judge_links, then classify. Both
 * reshuffling steps read the per-file index that index_files builds, and judge_links must follow
 * them so that links match each node's final group. classify empties each group's node list, so it
 * can only run last. Groups and files keep first-appearance order, which fixes the order of the
 * output list.
 */
#include "scanner/core/stage1_classifier/feature_grouping.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/interrupt.h"
#include "lang/dynamic_access.h"
#include "lang/text.h"
#include "scanner/core/stage1_classifier/feature_flags.h"
#include "scanner/core/stage1_classifier/feature_record.h"

namespace kestrun::scanner::stage1_classifier {

namespace {

using lang::List;
using lang::Value;
namespace dynamic = lang::dynamic;

// The class part of a module-level key; a node whose class_context is literally this text joins
// the module-level group too.
constexpr std::string_view kModuleLevel = "GLOBAL";

bool is_module_level(const Value& class_part) {
  return class_part.is_str() && class_part.as_str() == kModuleLevel;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> tokens) {
  for (std::string_view token : tokens) {
    if (lang::text::contains(text, token)) return true;
  }
  return false;
}

// Names of retrievers, tools, rewriters, rerankers and graph builders belong to the class that
// uses them.
bool looks_like_helper(const Value& node) {
  const Value* name = &dynamic::get(node, "qualified_name");
  // qualified_name is preferred; name is tried only when it is missing or empty.
  if (!*name) name = &dynamic::get(node, "name");
  if (!*name) return false;
  // Tokens are stems, so retriever, retrieval and rewrite_query all match, and a name like
  // get_tools matches on tool.
  return contains_any(dynamic::lower(*name),
                      {"retriev", "tool", "rewrit", "rerank", "load_and_process", "create_graph"});
}

// The class named by a member's `function` ("Class.member"), or nothing.
std::optional<std::string> member_class(const Value& node) {
  const Value& function = dynamic::get(node, "function");
  if (!function || !dynamic::contains(function, ".")) return std::nullopt;
  const std::string& text = dynamic::text(function, "split");
  // Cuts at the first dot, so a.b.c gives a.
  return text.substr(0, text.find('.'));
}

bool is_prompt_file(const Value& file) {
  const std::string& path = dynamic::text(file, "endswith");
  // prompts.py must end the path, so my_prompts.py counts too; prompts.md may appear anywhere in
  // it.
  return lang::text::endswith(path, "prompts.py") || lang::text::contains(path, "prompts.md");
}

// A prompt library is judged by its prompt references alone.
bool references_evaluator_prompt(const List& nodes) {
  for (const Value& node : nodes) {
    const Value& reference = dynamic::get(node, "prompt_reference");
    if (reference && contains_any(dynamic::lower(reference), {"evaluator", "judge"})) return true;
  }
  return false;
}

// file and class_part are the two parts of the group's key; pulled_helpers counts nodes moved in
// by the two reshuffling steps and later forces has_tools.
struct Group {
  Value file;
  Value class_part;
  List nodes;
  int64_t pulled_helpers = 0;
  bool judged_by_links = false;
};

class Grouping {
 public:
  void add(const Value& node) {
    host::poll_interrupt();
    Value key = feature_key_from_node(node);
    const List& parts = key.as_tuple();
    // The next free index is offered, so a new key maps to the group about to be pushed and a
    // repeated key returns its existing group.
    auto [it, added] = group_of_key_.try_emplace(dynamic::hash_key(key), groups_.size());
    if (added) groups_.push_back(Group{parts[0], parts[1], {}, 0, false});
    groups_[it->second].nodes.push_back(node);
  }

  bool empty() const { return groups_.empty(); }

  // file_to_keys: the groups of each file, files in first-appearance order.
  void index_files() {
    std::unordered_map<std::string, size_t> file_slot;
    for (size_t g = 0; g < groups_.size(); ++g) {
      host::poll_interrupt();
      // Keyed by the hashed file value, so every group of one file, whatever its class, lands in
      // the same list.
      auto [it, added] = file_slot.try_emplace(dynamic::hash_key(groups_[g].file), files_.size());
      if (added) files_.emplace_back();
      files_[it->second].push_back(g);
    }
  }

  // A file with exactly one class hands its helper-like module-level nodes to that class.
  void pull_helpers_into_only_class() {
    for (const std::vector<size_t>& file_groups : files_) {
      host::poll_interrupt();
      std::optional<size_t> module_level;
      std::vector<size_t> classes;
      for (size_t g : file_groups) {
        if (is_module_level(groups_[g].class_part)) {
          module_level = g;
        } else {
          classes.push_back(g);
        }
      }
      // Skipped when the file has no class, two or more classes, or an empty module level; a file
      // has at most one module-level group because keys are unique.
      if (classes.size() != 1 || !module_level || groups_[*module_level].nodes.empty()) continue;
      Group& target = groups_[classes[0]];
      List kept;
      int64_t pulled = 0;
      for (Value& node : groups_[*module_level].nodes) {
        if (looks_like_helper(node)) {
          target.nodes.push_back(std::move(node));
          ++pulled;
        } else {
          kept.push_back(std::move(node));
        }
      }
      groups_[*module_level].nodes = std::move(kept);
      // Assigned rather than added: this step runs first and reaches each class group at most
      // once, and move_members_of adds to the count afterwards.
      if (pulled > 0) target.pulled_helpers = pulled;
    }
  }

  // Module-level nodes whose function is "Class.member" join that class's group, in whichever
  // file it is (the last group of that class name wins).
  void move_members_to_their_class() {
    std::unordered_map<std::string, size_t> group_of_class;
    for (size_t g = 0; g < groups_.size(); ++g) {
      host::poll_interrupt();
      const Value& class_part = groups_[g].class_part;
      if (class_part.is_str() && !is_module_level(class_part)) {
        // Keyed by class name alone across files, so a later group with the same class name
        // overwrites an earlier one; non-text class parts are never targets.
        group_of_class[class_part.as_str()] = g;
      }
    }
    for (const std::vector<size_t>& file_groups : files_) {
      host::poll_interrupt();
      for (size_t g : file_groups) {
        // A module-level group emptied by these moves remains and is still classified, then with
        // feature_id unknown_feature.
        if (is_module_level(groups_[g].class_part)) move_members_of(groups_[g], group_of_class);
      }
    }
  }

  // Only whether some link of a group names a judge matters: judging each link once, by the
  // node id it names, keeps the cost linear however many groups share an id.
  void judge_links(const Value& links) {
    std::unordered_map<std::string, bool> judged_by_id;
    for (const Group& group : groups_) {
      host::poll_interrupt();
      for (const Value& node : group.nodes) {
        // Every grouped node's identity starts unjudged, so links naming nodes outside the groups
        // are ignored below.
        judged_by_id.try_emplace(dynamic::hash_key(node_identity(node)), false);
      }
    }
    dynamic::for_each(links, [&judged_by_id](const Value& link) {
      host::poll_interrupt();
      auto found = judged_by_id.find(dynamic::hash_key(dynamic::get(link, "ast_node_id")));
      // An identity marked true by any one link stays true, and nodes sharing an identity share
      // that verdict.
      if (found != judged_by_id.end() && link_names_judge(link)) found->second = true;
    });
    for (Group& group : groups_) {
      host::poll_interrupt();
      for (const Value& node : group.nodes) {
        // Every key was inserted in the first pass, so this lookup never adds an entry.
        if (judged_by_id[dynamic::hash_key(node_identity(node))]) {
          group.judged_by_links = true;
          break;
        }
      }
    }
  }

  Value classify() {
    Value features = Value::list();
    for (Group& group : groups_) {
      host::poll_interrupt();
      // The group's nodes are moved out here, which is why classify must be the last step.
      const Value nodes = Value::list(std::move(group.nodes));
      Value record =
          feature_record(nodes, infer_flags(nodes, group.judged_by_links), group.pulled_helpers);
      lang::Dict& entries = record.as_dict();
      // Prompt files override the kind computed above; has_retrieval and has_tools stay as
      // inferred.
      if (is_prompt_file(group.file)) {
        entries.set("feature_kind", "prompt_library");
        entries.set("has_loop", false);
        entries.set("has_llm_judge", references_evaluator_prompt(nodes.as_list()));
      }
      entries.set("repo_relative_path", group.file);
      entries.set("class_context", group.class_part);
      features.append(std::move(record));
    }
    return features;
  }

 private:
  void move_members_of(Group& module_level,
                       const std::unordered_map<std::string, size_t>& group_of_class) {
    // Targets in the order they were first named, each with its nodes in list order.
    std::vector<std::pair<size_t, std::vector<size_t>>> moves;
    std::unordered_map<size_t, size_t> move_of_target;
    std::vector<bool> moved(module_level.nodes.size(), false);
    // Marks each node whose function names a class that has a group, so the second pass can drop
    // it from the module level.
    for (size_t i = 0; i < module_level.nodes.size(); ++i) {
      const std::optional<std::string> class_name = member_class(module_level.nodes[i]);
      if (!class_name) continue;
      auto target = group_of_class.find(*class_name);
      if (target == group_of_class.end()) continue;
      auto [slot, added] = move_of_target.try_emplace(target->second, moves.size());
      if (added) moves.push_back({target->second, {}});
      moves[slot->second].second.push_back(i);
      moved[i] = true;
    }
    if (moves.empty()) return;
    for (const auto& [target, indices] : moves) {
      for (size_t i : indices) groups_[target].nodes.push_back(module_level.nodes[i]);
      // Moved members count as pulled helpers, so a class that gains any of them reports
      // has_tools.
      groups_[target].pulled_helpers += static_cast<int64_t>(indices.size());
    }
    List kept;
    for (size_t i = 0; i < module_level.nodes.size(); ++i) {
      if (!moved[i]) kept.push_back(std::move(module_level.nodes[i]));
    }
    module_level.nodes = std::move(kept);
  }

  std::vector<Group> groups_;
  std::unordered_map<std::string, size_t> group_of_key_;
  std::vector<std::vector<size_t>> files_;
};

}  // namespace

Value feature_key_from_node(const Value& node) {
  Value file = dynamic::get(node, "repo_relative_path");
  if (!file) file = dynamic::get(node, "file_path");
  // Each fallback is truth-tested, so an empty repo_relative_path falls back to file_path, and
  // both empty give UNKNOWN.
  if (!file) file = "UNKNOWN";
  Value class_part = dynamic::get(node, "class_context");
  if (!class_part) class_part = std::string(kModuleLevel);
  return Value::tuple({std::move(file), std::move(class_part)});
}

Value classify_all_features(const Value& merged_data) {
  const Value& nodes = dynamic::get(merged_data, "ast_nodes", dynamic::empty_list());
  const Value& links = dynamic::get(merged_data, "links", dynamic::empty_list());
  auto grouping = std::make_unique<Grouping>();
  dynamic::for_each(nodes, [&grouping](const Value& node) { grouping->add(node); });
  // No nodes yields an empty list, which classify_document turns into the placeholder.
  if (grouping->empty()) return Value::list();
  grouping->index_files();
  grouping->pull_helpers_into_only_class();
  grouping->move_members_to_their_class();
  grouping->judge_links(links);
  Value features = grouping->classify();
  host::drop_released(grouping);
  return features;
}

}  // namespace kestrun::scanner::stage1_classifier
