/*
 * Decides a definition's role from its context record through an ordered list of rules, where the
 * first rule that fires wins. The rules test the lowered name, the kind, the decorators, the
 * imports, the bases and the enclosing class. Some rules also search the file's whole source with
 * regexes that are compiled once per process. RoleInference keeps these file-wide answers in a
 * FileFacts object that fills lazily. Each of the three yes/no searches runs at most once, and the
 * first window query builds a line-start table and a sorted list of all agent-pattern matches,
 * which later queries search by binary search.
 */
#include "scanner/core/ast_scanner/signatures/roles.h"

#include <algorithm>
#include <array>
#include <utility>

#include "lang/errors.h"
#include "lang/regex.h"
#include "lang/text.h"

namespace kestrun::scanner::ast_scanner {

namespace {

// The agent patterns are compiled case-insensitively, so "agent(" written in any case matches the
// Agent pattern.
constexpr std::array<std::string_view, 10> kAgentBodyPatterns = {R"(create_react_agent\s*\()",
                                                                 R"(AgentExecutor\s*\()",
                                                                 R"(Agent\s*\()",
                                                                 R"(\.kickoff\s*\()",
                                                                 R"(Crew\s*\()",
                                                                 R"(Task\s*\()",
                                                                 R"(@agent)",
                                                                 R"(autogen\.Agent)",
                                                                 R"(AssistantAgent\s*\()",
                                                                 R"(UserProxyAgent\s*\()"};

const lang::Regex& validation_call() {
  // Function-local statics compile each pattern on first use and share it across every
  // RoleInference.
  static const lang::Regex regex(R"((guardrails|jsonschema|pydantic)\.validate)",
                                 lang::kIgnoreCase);
  return regex;
}

// This search is case-sensitive and unanchored, so any occurrence of these names in the text marks
// the file, comments included.
const lang::Regex& graph_building() {
  static const lang::Regex regex(
      R"((StateGraph|add_node|add_edge|LLMChain|SequentialChain|_create_graph))");
  return regex;
}

const lang::Regex& retriever_call() {
  static const lang::Regex regex(R"(\.as_retriever\s*\()");
  return regex;
}

const std::vector<lang::Regex>& agent_body_patterns() {
  static const std::vector<lang::Regex> patterns = [] {
    std::vector<lang::Regex> compiled;
    for (std::string_view pattern : kAgentBodyPatterns) {
      compiled.emplace_back(pattern, lang::kIgnoreCase);
    }
    return compiled;
  }();
  return patterns;
}

// A missing key raises KeyError with the key as its message, as a dict lookup in the interpreter
// does.
const lang::Value& required(const lang::Dict& record, std::string_view key) {
  const lang::Value* value = record.find(key);
  if (!value) throw lang::PyError(lang::PyErrorKind::KeyError, std::string(key));
  return *value;
}

// A list of text held by the record, empty when the key is missing or holds none.
std::vector<std::string_view> texts(const lang::Dict& record, std::string_view key) {
  std::vector<std::string_view> out;
  const lang::Value* value = record.find(key);
  if (!value || value->is_none()) return out;
  // A value that is not a list, and any item in it that is not text, is ignored instead of
  // raising.
  if (!value->is_list()) return out;
  for (const lang::Value& item : value->as_list()) {
    if (item.is_str()) out.push_back(item.as_str());
  }
  return out;
}

// This is exact, case-sensitive membership, so a decorator written "Validator" does not match
// "validator".
bool holds(const std::vector<std::string_view>& list, std::string_view wanted) {
  return std::find(list.begin(), list.end(), wanted) != list.end();
}

// The item is lowered but the needle is not, so the needle must already be lower case; both
// callers pass lower-case words.
bool any_contains(const std::vector<std::string_view>& list, std::string_view needle) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view item) {
    return lang::text::lower(item).find(needle) != std::string::npos;
  });
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// A match interval of one pattern over the whole text, in bytes.
struct Span {
  size_t start;
  size_t end;
};

}  // namespace

struct RoleInference::FileFacts {
  // Each optional stays empty until its search runs and caches the answer afterwards.
  std::optional<bool> validation_call;
  std::optional<bool> graph_building;
  std::optional<bool> retriever_call;
  // Where each line starts, and every agent-pattern match sorted by start. None of the
  // patterns can match overlapping itself, so a window holds a match exactly when one of the
  // whole text's matches lies inside it.
  std::optional<std::vector<size_t>> line_starts;
  std::vector<Span> agent_matches;
};

// Only the view is stored, and FileFacts starts empty, so construction scans nothing.
RoleInference::RoleInference(std::string_view source)
    : source_(source), facts_(std::make_unique<FileFacts>()) {}

RoleInference::~RoleInference() = default;

bool RoleInference::validation_call_in_file() {
  if (!facts_->validation_call) {
    facts_->validation_call = validation_call().search(source_).has_value();
  }
  return *facts_->validation_call;
}

bool RoleInference::graph_building_in_file() {
  if (!facts_->graph_building)
    facts_->graph_building = graph_building().search(source_).has_value();
  return *facts_->graph_building;
}

bool RoleInference::retriever_call_in_file() {
  if (!facts_->retriever_call)
    facts_->retriever_call = retriever_call().search(source_).has_value();
  return *facts_->retriever_call;
}

bool RoleInference::agent_body_in_window(int64_t line) {
  // Lines count from 1. A line of 0, which infer passes when the record has no integer line, never
  // matches.
  if (line <= 0) return false;
  if (!facts_->line_starts) {
    std::vector<size_t> starts{0};
    for (size_t at = source_.find('\n'); at != std::string_view::npos;
         at = source_.find('\n', at + 1)) {
      starts.push_back(at + 1);
    }
    facts_->line_starts = std::move(starts);
    // Matches over the whole text are collected once for all later windows; finditer gives each
    // pattern's non-overlapping matches.
    lang::RegexSubject subject(source_);
    for (const lang::Regex& pattern : agent_body_patterns()) {
      for (const lang::Match& match : pattern.finditer(subject)) {
        facts_->agent_matches.push_back({match.start(), match.end()});
      }
    }
    // Sorting by start, then by end, lets lower_bound find the first match that starts at or after
    // window_start.
    std::sort(facts_->agent_matches.begin(), facts_->agent_matches.end(),
              [](const Span& a, const Span& b) {
                return a.start != b.start ? a.start < b.start : a.end < b.end;
              });
  }
  const std::vector<size_t>& starts = *facts_->line_starts;
  const auto first = static_cast<size_t>(line - 1);
  if (first >= starts.size()) return false;
  // A window near the end of the file is cut at the last line, and its end is then the end of the
  // text.
  const size_t last = std::min(first + 100, starts.size() - 1);
  const size_t window_start = starts[first];
  const size_t window_end = last + 1 < starts.size() ? starts[last + 1] - 1 : source_.size();
  // The earliest-ending match among those that start inside the window decides; matches of
  // different patterns may overlap, so look past the first start.
  auto it =
      std::lower_bound(facts_->agent_matches.begin(), facts_->agent_matches.end(), window_start,
                       [](const Span& span, size_t start) { return span.start < start; });
  for (; it != facts_->agent_matches.end() && it->start < window_end; ++it) {
    if (it->end <= window_end) return true;
  }
  return false;
}

std::string RoleInference::infer(const lang::Value& value) {
  // A record that is not a dict raises the TypeError that subscripting it would raise in the
  // interpreter.
  if (!value.is_dict()) {
    throw lang::PyError(lang::PyErrorKind::TypeError, "'" + std::string(lang::type_name(value)) +
                                                          "' object is not subscriptable");
  }
  const lang::Dict& record = value.as_dict();
  const lang::Value& raw_name = required(record, "name");
  // A name that is not text raises the AttributeError that calling lower on it would raise.
  if (!raw_name.is_str()) {
    throw lang::PyError(
        lang::PyErrorKind::AttributeError,
        "'" + std::string(lang::type_name(raw_name)) + "' object has no attribute 'lower'");
  }
  const std::string name = lang::text::lower(raw_name.as_str());
  const lang::Value& raw_kind = required(record, "symbol_kind");
  // symbol_kind must be present, but a value that is not text counts as no kind, so neither the
  // class rules nor the callable rules apply.
  const std::string_view kind = raw_kind.is_str() ? std::string_view(raw_kind.as_str()) : "";
  const std::vector<std::string_view> decorators = texts(record, "decorators_context");
  const std::vector<std::string_view> imports = texts(record, "imports_context");
  const std::vector<std::string_view> bases = texts(record, "base_classes");
  std::string enclosing;
  if (const lang::Value* value = record.find("class_context"); value && value->is_str()) {
    enclosing = lang::text::lower(value->as_str());
  }
  int64_t line = 0;
  if (const lang::Value* value = record.find("line"); value && value->is_int()) {
    line = value->as_int();
  }
  const bool is_class = kind == "class";
  const bool is_callable = kind == "function" || kind == "method";
  const bool validator_name = contains(name, "validate") || contains(name, "validator");

  // Order decides ties: a class named ToolValidator that derives from BaseModel is a validator,
  // not a tool.
  if (is_class && any_contains(bases, "basemodel")) return "validator";
  if (holds(decorators, "validator")) return "validator";
  if (validator_name &&
      (holds(imports, "pydantic") || holds(imports, "jsonschema") || holds(imports, "guardrails")))
    return "validator";
  // The file-wide search runs only for names that look like validators, so most records never
  // trigger it.
  if (validator_name && validation_call_in_file()) return "validator";
  if (is_class && any_contains(bases, "state") &&
      (holds(imports, "langgraph") || holds(imports, "langchain")))
    return "state";
  // These are substrings of the lowered name, so "build_chain" and "ChainFactory" both hit
  // "chain".
  for (std::string_view word : {"workflow", "pipeline", "graph", "chain", "_create_graph"}) {
    if (contains(name, word)) return "workflow";
  }
  // Once the earlier rules have passed, any function or method in a file that mentions graph
  // building anywhere is a workflow.
  if (is_callable && graph_building_in_file()) return "workflow";
  for (std::string_view decorator : {"tool", "langchain_tool", "mcp"}) {
    if (holds(decorators, decorator)) return "tool";
  }
  // A class whose name contains "tool" is not a tool under this rule and falls to the later ones.
  if (contains(name, "tool") && is_callable) return "tool";
  if (contains(enclosing, "tool")) return "tool";
  if (contains(name, "agent") || contains(name, "chat")) return "agent";
  if (contains(enclosing, "agent") || contains(enclosing, "chat")) return "agent";
  // Only callables are checked against the text from their own line onward.
  if (is_callable && agent_body_in_window(line)) return "agent";
  if (contains(name, "retriev")) return "retriever";
  if (contains(enclosing, "retriev")) return "retriever";
  // As a last resort, in a file that calls as_retriever anywhere, every remaining definition is a
  // retriever, whatever its kind.
  if (retriever_call_in_file()) return "retriever";
  return "other";
}

}  // namespace kestrun::scanner::ast_scanner
