/*
 * Builds workflow records from a scan's detection and context records. Detections are bucketed by
 * file in first-seen order and sorted by line. They are then grouped by their "function" and by
 * the class prefix of dotted function names. Each group of at least two steps gets a role per
 * step, a collapsed role pattern, a name from `helpers` and a hash. Context records only feed the
 * retriever lookup that can override a step's role. Records over the same file, lines and pattern
 * are then reduced to one, keeping the name with the best keyword priority.
 */
#include "scanner/core/ast_scanner/workflows/workflows.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "scanner/core/ast_scanner/detection/prompt_hashes.h"
#include "scanner/core/ast_scanner/workflows/record_fields.h"

namespace kestrun::scanner::ast_scanner::workflows {

namespace {

// Records with no "file" all share this one value, so they land in one file bucket.
const lang::Value kNoFile("");

const lang::Value& file_of(const lang::Dict& record) {
  const lang::Value* file = record.find("file");
  return file ? *file : kNoFile;
}

// Definitions whose context role is "retriever", by file and local qualified name (the
// detections' "function" is Class.method, without the module prefix of "qualified_name").
// Module-level functions are also found by their bare name.
class RetrieverContexts {
 public:
  // Only "context" stage records count. A later record with the same key overwrites an earlier
  // one, including with false.
  explicit RetrieverContexts(const lang::Value& contexts) {
    for (const lang::Value& item : items_of(contexts)) {
      const lang::Dict& context = record_of(item);
      const lang::Value* stage = context.find("stage");
      if (!stage || !(*stage == lang::Value("context"))) continue;
      // A missing role counts as "other". False is stored as well, so a later non-retriever
      // context clears an earlier retriever entry under the same key.
      const bool retriever = field_or(context, "role", "other") == lang::Value("retriever");
      const lang::Value& file = file_of(context);
      std::string_view local_name = local_qualified_name(context);
      if (!local_name.empty()) retriever_[key(file, local_name)] = retriever;
      std::string_view name = text_field(context, "name", "");
      // Function definitions are also entered under their bare "name", so a detection whose
      // "function" is that bare name finds them.
      if (!name.empty() && field_or(context, "symbol_kind", "") == lang::Value("function")) {
        retriever_[key(file, name)] = retriever;
      }
    }
  }

  bool is_retriever(const lang::Value& file, std::string_view function) const {
    auto found = retriever_.find(key(file, function));
    // An unknown key counts as not a retriever.
    return found != retriever_.end() && found->second;
  }

 private:
  static std::string_view local_qualified_name(const lang::Dict& context) {
    std::string_view qualified = text_field(context, "qualified_name", "");
    const lang::Value* module = context.find("module_context");
    // With no usable module prefix, the qualified name is used whole.
    if (!module || !module->is_str() || module->as_str().empty()) return qualified;
    const std::string& prefix = module->as_str();
    // Module "pkg.mod" and qualified name "pkg.mod.Loader.load" give "Loader.load".
    // "pkg.module2.x" stays whole, because the character after the prefix is not a dot.
    if (qualified.size() > prefix.size() && qualified.starts_with(prefix) &&
        qualified[prefix.size()] == '.') {
      return qualified.substr(prefix.size() + 1);
    }
    return qualified;
  }

  // File and name form one tuple key, so the same name in two files stays separate.
  static std::string key(const lang::Value& file, std::string_view name) {
    const lang::Value name_value(name);
    return pair_key(file, name_value);
  }

  std::unordered_map<std::string, bool> retriever_;
};

// One detection as the grouping and the role rules read it.
struct Step {
  const lang::Dict* record;
  // The record's "line", or 0 when it is absent.
  lang::Value line;
  std::string_view group;     // "function", "module_level" when absent
  std::string_view function;  // "function", empty when absent
};

// The fixed call types are checked before the generic ".invocation" rule, so "crew.invocation"
// maps to "orchestration". The generic rule keeps the text before the first dot, so
// "agent.invocation" gives "agent". Any other call type, such as "llm.stream", gets no role, and
// the step is dropped from its group.
std::optional<std::string> role_by_call_type(std::string_view call_type) {
  if (call_type == "llm.call") return "llm";
  if (call_type == "tool.definition" || call_type == "tool.call") return "tool";
  if (call_type == "validation") return "validator";
  if (call_type == "agent.definition") return "agent";
  if (call_type == "task.definition") return "task";
  if (call_type == "crew.definition") return "crew";
  if (call_type == "crew.invocation") return "orchestration";
  if (call_type.find(".invocation") != std::string_view::npos) {
    return std::string(call_type.substr(0, call_type.find('.')));
  }
  return std::nullopt;
}

// Overrides run in order. The call type gives the role, a retriever context of the step's function
// replaces it, and a callee that mentions retrieval or search replaces any role but "llm". With
// "tool.call" and callee "Store.similarity_search" the result is "retriever"; with "llm.call" and
// the same callee it stays "llm".
std::optional<std::string> workflow_role(const Step& step, const lang::Value& file,
                                         const RetrieverContexts& contexts) {
  std::optional<std::string> role =
      role_by_call_type(searched_field(*step.record, "call_type", ""));
  if (!step.function.empty() && contexts.is_retriever(file, step.function)) role = "retriever";
  // A "callee" that is not text raises AttributeError, as its lower() would.
  const std::string callee = lang::text::lower(text_field(*step.record, "callee", ""));
  const bool searches =
      callee.find("retriev") != std::string::npos || callee.find("search") != std::string::npos;
  if (searches && role != "llm") role = "retriever";
  return role;
}

// Keys in order of first appearance, each with the positions of its steps.
class Groups {
 public:
  std::vector<size_t>& operator[](std::string_view key) {
    // The first use of a key adds it. Because steps are line-sorted, groups come out in the order
    // of their first line.
    auto [found, added] = index_.try_emplace(std::string(key), keys_.size());
    if (added) {
      keys_.emplace_back(key);
      members_.emplace_back();
    }
    return members_[found->second];
  }
  const std::vector<size_t>* find(std::string_view key) const {
    // find never adds a key, unlike operator[].
    auto found = index_.find(std::string(key));
    return found == index_.end() ? nullptr : &members_[found->second];
  }
  size_t size() const { return keys_.size(); }
  const std::string& key(size_t i) const { return keys_[i]; }
  const std::vector<size_t>& members(size_t i) const { return members_[i]; }

 private:
  std::unordered_map<std::string, size_t> index_;
  std::vector<std::string> keys_;
  std::vector<std::vector<size_t>> members_;
};

// A class group (or the group of a function's nested functions) that shares its key with a
// function group takes both groups' steps, still in line order: neither list is dropped.
std::vector<size_t> merged(const std::vector<size_t>& a, const std::vector<size_t>& b) {
  // Both lists hold ascending step positions and cannot share one: a function group takes group
  // "A", while class group "A" takes groups "A.x". The result is therefore ascending with no
  // repeats.
  std::vector<size_t> out;
  out.reserve(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::string joined(const lang::List& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    // Each part is rendered with lang::str, so, unlike join_texts, non-text parts raise nothing.
    out += lang::str(parts[i]);
  }
  return out;
}

lang::Value role_edges(const lang::List& pattern) {
  lang::Value edges = lang::Value::list();
  // One edge joins each consecutive pair of roles, so a one-role pattern has no edges.
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    lang::Value edge = lang::Value::dict();
    edge.as_dict().set("from", pattern[i]);
    edge.as_dict().set("to", pattern[i + 1]);
    edges.append(std::move(edge));
  }
  return edges;
}

std::optional<lang::Value> group_workflow(const std::string& group_key,
                                          const std::vector<size_t>& positions,
                                          const std::vector<Step>& steps, const lang::Value& file,
                                          const RetrieverContexts& contexts,
                                          ModuleHelpers& helpers) {
  lang::List roles;
  lang::List evidence_lines;
  // A std::set sorts the names and drops repeats. Module-level steps add the empty text here.
  std::set<std::string> functions;
  for (size_t position : positions) {
    const Step& step = steps[position];
    std::optional<std::string> role = workflow_role(step, file, contexts);
    // Steps without a role add no role, evidence line or function.
    if (!role) continue;
    roles.emplace_back(std::move(*role));
    evidence_lines.push_back(step.line);
    functions.emplace(step.function);
  }
  if (roles.empty()) return std::nullopt;

  lang::Value pattern = lang::Value::list();
  for (const lang::Value& role : roles) {
    // Only runs of the same role are collapsed: roles llm, llm, tool, llm give the pattern llm,
    // tool, llm.
    if (pattern.as_list().empty() || !(pattern.as_list().back() == role)) pattern.append(role);
  }
  const std::string pattern_key = joined(pattern.as_list(), "_");
  // `helpers` decide the name, which name_priority also accepts when it is not text.
  const lang::Value workflow_id =
      helpers.classify_workflow(pattern, lang::Value(group_key), file, functions);
  std::stable_sort(evidence_lines.begin(), evidence_lines.end(), less_than);
  lang::Value function_list = lang::Value::list();
  for (const std::string& function : functions) function_list.append(function);

  lang::Value record = lang::Value::dict();
  lang::Dict& fields = record.as_dict();
  fields.set("file", file);
  fields.set("stage", "workflow");
  fields.set("workflow_id", workflow_id);
  fields.set("pattern", pattern);
  fields.set("functions", function_list);
  fields.set("edges", role_edges(pattern.as_list()));
  fields.set("evidence_lines", lang::Value::list(std::move(evidence_lines)));
  fields.set("confidence", 1.0);
  // The hash covers only file, name and pattern, so two groups in one file with the same name and
  // pattern hash alike.
  fields.set("hash",
             short_hash(lang::str(file) + ":" + lang::str(workflow_id) + ":" + pattern_key));
  return record;
}

void add_file_workflows(const lang::Value& file, const std::vector<const lang::Dict*>& records,
                        const RetrieverContexts& contexts, ModuleHelpers& helpers,
                        lang::List& out) {
  std::vector<Step> steps;
  steps.reserve(records.size());
  for (const lang::Dict* record : records) {
    const lang::Value* function = record->find("function");
    // A present "function" must be text. An absent one puts the step in "module_level" with an
    // empty function, while an empty text keeps the empty group.
    std::string_view function_text = function ? searched_text(*function) : std::string_view();
    // Steps without "line" take 0 and so sort first.
    steps.push_back(Step{record, field_or(*record, "line", 0),
                         function ? function_text : std::string_view("module_level"),
                         function_text});
  }
  // The sort is stable, so steps on the same line keep their input order. Mixing number and text
  // lines raises TypeError.
  std::stable_sort(steps.begin(), steps.end(),
                   [](const Step& a, const Step& b) { return less_than(a.line, b.line); });

  Groups function_groups;
  Groups class_groups;
  for (size_t i = 0; i < steps.size(); ++i) function_groups[steps[i].group].push_back(i);
  for (size_t i = 0; i < steps.size(); ++i) {
    std::string_view group = steps[i].group;
    // The class key is the text before the first dot: "Agent.run" gives "Agent", and
    // "Outer.Inner.m" gives "Outer".
    size_t dot = group.find('.');
    if (dot != std::string_view::npos) class_groups[group.substr(0, dot)].push_back(i);
  }

  auto emit = [&](const std::string& key, const std::vector<size_t>& positions) {
    // A group of one step yields no record. A group of two or more in which only one step has a
    // role still yields a one-role workflow.
    if (positions.size() < 2) return;
    if (auto record = group_workflow(key, positions, steps, file, contexts, helpers)) {
      out.push_back(std::move(*record));
    }
  };
  for (size_t g = 0; g < function_groups.size(); ++g) {
    const std::string& key = function_groups.key(g);
    // A function group named like a class also takes that class's method steps. For example, steps
    // of "Agent" join steps of "Agent.run".
    if (const std::vector<size_t>* nested = class_groups.find(key)) {
      emit(key, merged(function_groups.members(g), *nested));
    } else {
      emit(key, function_groups.members(g));
    }
  }
  for (size_t g = 0; g < class_groups.size(); ++g) {
    // Class groups already merged into a function group are not emitted a second time.
    if (!function_groups.find(class_groups.key(g))) {
      emit(class_groups.key(g), class_groups.members(g));
    }
  }
}

// A lower index means a more telling name.
constexpr std::string_view kPriorityKeywords[] = {"setup",      "initialization", "rag", "agentic",
                                                  "evaluation", "tool",           "llm"};

// `workflow_id` is text unless a replaced _classify_workflow gave something else, which is
// searched as `in` would.
size_t name_priority(const lang::Value& workflow_id) {
  for (size_t i = 0; i < std::size(kPriorityKeywords); ++i) {
    // The first listed keyword found decides. "rag_initialization_workflow" holds "initialization"
    // and gets 1, "agentic_rag_chain" holds "rag" and gets 2, and a name with no keyword gets 999.
    if (lang::dynamic::contains(workflow_id, kPriorityKeywords[i])) return i;
  }
  return 999;
}

// Records over the same lines with the same pattern keep the more telling name; a replacing
// record takes the place of the one it replaces.
lang::List without_duplicates(lang::List records) {
  lang::List kept;
  std::unordered_map<std::string, size_t> slot_by_evidence;
  for (lang::Value& record : records) {
    const lang::Dict& fields = record.as_dict();
    // Every record here comes from group_workflow, which sets each field this key reads.
    const std::string evidence_key = lang::str(*fields.find("file")) + ":" +
                                     joined(fields.find("evidence_lines")->as_list(), ",") + ":" +
                                     joined(fields.find("pattern")->as_list(), ",");
    auto [found, added] = slot_by_evidence.try_emplace(evidence_key, kept.size());
    if (added) {
      kept.push_back(std::move(record));
      continue;
    }
    lang::Value& retained = kept[found->second];
    // Only a strictly better priority replaces, so on a tie the earlier record stays. A
    // replacement keeps the slot of the record it replaces.
    if (name_priority(*fields.find("workflow_id")) <
        name_priority(*retained.as_dict().find("workflow_id"))) {
      retained = std::move(record);
    }
  }
  return kept;
}

}  // namespace

lang::Value detect_workflow_patterns(const lang::Value& detections, const lang::Value& contexts,
                                     ModuleHelpers& helpers) {
  std::vector<lang::Value> files;
  std::vector<std::vector<const lang::Dict*>> file_records;
  std::unordered_map<std::string, size_t> file_slot;
  for (const lang::Value& item : items_of(detections)) {
    const lang::Dict& record = record_of(item);
    const lang::Value* stage = record.find("stage");
    // Records of any other stage are skipped, whatever their content.
    if (!stage || !(*stage == lang::Value("detection"))) continue;
    const lang::Value& file = file_of(record);
    // Files are keyed by hash_key, so equal file values share one bucket.
    auto [found, added] = file_slot.try_emplace(lang::dynamic::hash_key(file), files.size());
    if (added) {
      files.push_back(file);
      file_records.emplace_back();
    }
    file_records[found->second].push_back(&record);
  }
  // Contexts are read only after every detection has been checked, so a malformed detection raises
  // before a malformed context does.
  const RetrieverContexts retriever_contexts(contexts);
  lang::List workflows;
  for (size_t f = 0; f < files.size(); ++f) {
    add_file_workflows(files[f], file_records[f], retriever_contexts, helpers, workflows);
  }
  // De-duplication runs over the records of all files at once, but its key includes the file.
  return lang::Value::list(without_duplicates(std::move(workflows)));
}

}  // namespace kestrun::scanner::ast_scanner::workflows
