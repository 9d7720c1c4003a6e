/*
 * Guesses a role for a called method from its callee name alone. The name is lower-cased, and its
 * last dotted component is compared with the UI widget set. Failing that, the role rules are tried
 * in table order using substring tests, where exclusion words veto a rule and let later rules try.
 * The full call text is accepted but never read.
 */
#include "scanner/core/ast_scanner/detection/method_role.h"

#include <string>

#include "lang/text.h"
#include "scanner/core/ast_scanner/detection/dotted_name.h"
#include "scanner/core/ast_scanner/detection/tables.h"

namespace kestrun::scanner::ast_scanner {

namespace {

struct RoleRule {
  std::string_view role;
  Names keywords;
  Names exclusions;
};

// These are substring matches, not whole words, so "find" also matches "finder" and "get_context"
// catches compound names.
constexpr std::string_view kRetrieverWords[] = {"retrieve", "search",      "fetch",
                                                "query",    "get_context", "find"};
// "fetch_config" holds "fetch" but also "config", so the retriever rule is vetoed and the later
// rules are tried.
constexpr std::string_view kRetrieverExclusions[] = {"config", "param", "setting", "option"};
constexpr std::string_view kLlmWords[] = {"generate", "complete", "answer", "respond",
                                          "synthesize"};
constexpr std::string_view kLlmExclusions[] = {"_id", "_key", "_hash", "uuid"};
constexpr std::string_view kValidatorWords[] = {"judge",  "validate", "evaluate",
                                                "verify", "assess",   "score"};
constexpr std::string_view kValidatorExclusions[] = {"exists", "is_valid", "has_"};
constexpr std::string_view kAgentWords[] = {"orchestrate", "coordinate", "run_agent",
                                            "execute_workflow"};

// Order settles overlaps: "search_and_generate" holds both retriever and llm words and comes back
// as "retriever". The agent rule's empty exclusion list never vetoes.
const RoleRule kRoleRules[] = {
    {"retriever", kRetrieverWords, kRetrieverExclusions},
    {"llm", kLlmWords, kLlmExclusions},
    {"validator", kValidatorWords, kValidatorExclusions},
    {"agent", kAgentWords, {}},
};

bool mentions_any(std::string_view text, Names words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// A UI widget method first; then the first role whose keywords occur in the whole lower-cased
// callee and whose exclusion words do not.
std::optional<std::string_view> infer_method_role(std::string_view /*full_call*/,
                                                  std::string_view callee) {
  const std::string callee_lower = lang::text::lower(callee);
  // The whole last component must equal a row, so "st.button" gives "ui.event" while
  // "st.button_group" does not.
  if (contains_name(kStreamlitEventPatterns, last_component(callee_lower))) return "ui.event";
  for (const RoleRule& rule : kRoleRules) {
    if (mentions_any(callee_lower, rule.keywords) && !mentions_any(callee_lower, rule.exclusions)) {
      return rule.role;
    }
  }
  return std::nullopt;
}

}  // namespace kestrun::scanner::ast_scanner
