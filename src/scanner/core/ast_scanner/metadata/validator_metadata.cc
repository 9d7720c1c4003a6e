/*
 * Builds the metadata of a judging call. validator_line_facts gathers what every record on one
 * line shares: rubric terms from the surrounding source, a rubric prompt assigned nearby, rubric
 * text passed as a keyword and a grading scale taken from a list literal.
 * extract_validator_metadata writes those leading facts, then the call's own threshold, then the
 * grading scheme, which fixes the key order. extract_rubric_prompt_variables runs the same
 * nearby-assignment search on its own.
 */
#include "scanner/core/ast_scanner/metadata/validator_metadata.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>

#include "lang/text.h"
#include "lang/utf8.h"
#include "scanner/core/ast_scanner/detection/prompt_hashes.h"
#include "scanner/core/ast_scanner/metadata/assignment_search.h"
#include "scanner/core/ast_scanner/metadata/keyword_values.h"
#include "scanner/core/ast_scanner/metadata/line_facts.h"

namespace kestrun::scanner::ast_scanner {

namespace {

using syntax::Kind;
using syntax::Node;

// Matched as substrings of lower-cased text, so "inaccuracy" also counts as "accuracy".
constexpr std::array<std::string_view, 16> kRubricWords = {
    "correctness", "relevance",    "hallucination", "accuracy", "completeness", "coverage",
    "precision",   "recall",       "coherence",     "fluency",  "factuality",   "consistency",
    "grounding",   "faithfulness", "quality",       "clarity"};
// Substring matching on the lower-cased name means "checkout" or "Scorer" also match.
constexpr std::array<std::string_view, 7> kValidatorWords = {
    "judge", "validate", "verify", "evaluate", "assess", "check", "score"};
// The words of a rubric variable's name, lower-case (matched ignoring case).
constexpr std::array<std::string_view, 5> kRubricVariableWords = {"evaluator", "rubric", "criteria",
                                                                  "judge", "grading"};
// Keyword arguments whose constant value is taken as rubric text.
constexpr std::array<std::string_view, 4> kRubricKeywords = {"rubric", "prompt", "criteria",
                                                             "instruction"};
// Code points, applied by utf8::slice before hashing, so the hash covers only the first 500.
constexpr size_t kMaxRubricContent = 500;
// Terms are kept in set order, which is byte order, so the alphabetically first 15 remain.
constexpr size_t kMaxRubricTerms = 15;
// A list with more constant elements than this is passed over for the next list.
constexpr size_t kMaxGradingLevels = 10;

// A rubric text: where it was assigned and what it says (cut to kMaxRubricContent).
struct RubricPrompt {
  std::optional<std::string> variable;
  std::optional<std::string> content;
  bool quoted = false;  // from a one-quote literal, which may be copied as a pattern
};

RubricPrompt find_rubric_prompt(int64_t line, const SourceLines& source) {
  // The window is the 20 lines before the line and the 19 after it, clipped to the file.
  std::string_view window = source.window(line, 20, 20);
  RubricPrompt found;
  // Single-quoted assignments are tried before triple-quoted ones. The first form that yields a
  // name ends the search even when its text is then not found, so the other form is not tried.
  for (AssignedValue form : {AssignedValue::Quoted, AssignedValue::TripleQuoted}) {
    auto name = find_assigned_name(window, kRubricVariableWords, true, form);
    if (!name) continue;
    found.variable = std::string(*name);
    if (auto value = find_assigned_text(window, *name, form)) {
      found.content = lang::utf8::slice(*value, 0, kMaxRubricContent);
      // Only a one-quote literal can later be copied as a pattern.
      found.quoted = form == AssignedValue::Quoted;
    }
    break;
  }
  return found;
}

void write_rubric_prompt(lang::Dict& out, const RubricPrompt& rubric) {
  if (rubric.variable) out.set("rubric_prompt_variable", *rubric.variable);
  if (!rubric.content) return;
  out.set("rubric_prompt_hash", short_hash(*rubric.content));
  // The pattern is written only for a one-quote literal that is_copyable accepts; the hash and
  // content are written either way.
  if (rubric.quoted && is_copyable(*rubric.content)) {
    out.set("rubric_prompt_pattern", *rubric.content);
  }
  out.set("rubric_prompt_content", *rubric.content);
}

void add_terms(std::set<std::string_view>& terms, std::string_view text) {
  // Lower-cased once per text; the set removes repeats across the several texts searched.
  std::string lower = lang::text::lower(text);
  for (std::string_view word : kRubricWords) {
    if (lower.find(word) != lower.npos) terms.insert(word);
  }
}

// The text of the last constant rubric keyword among the calls on the line; every one of them
// names rubric terms.
std::optional<std::string> rubric_keyword_text(std::span<const Node> line_nodes,
                                               std::set<std::string_view>& terms) {
  std::optional<std::string> found;
  for (Node node : line_nodes) {
    if (!node.is(Kind::Call)) continue;
    for (Node keyword : node.list("keywords")) {
      // A keyword with no arg, as in **kwargs, becomes "" and matches no rubric keyword.
      std::string_view name = keyword.str("arg").value_or("");
      Node value = keyword.field("value");
      if (std::find(kRubricKeywords.begin(), kRubricKeywords.end(), name) ==
              kRubricKeywords.end() ||
          !value.is(Kind::Constant)) {
        continue;
      }
      std::string text = value.constant().str();
      // Empty constants are skipped, so they neither add terms nor replace an earlier text.
      if (text.empty()) continue;
      add_terms(terms, text);
      // The last matching keyword's text is returned, but terms are added from every one of them.
      found = std::move(text);
    }
  }
  return found;
}

// The constant elements of the first list on the line with a usable number of them.
std::optional<lang::Value> grading_scheme(std::span<const Node> line_nodes) {
  for (Node node : line_nodes) {
    if (!node.is(Kind::List)) continue;
    lang::Value levels = lang::Value::list();
    for (Node element : node.list("elts")) {
      // Non-constant elements are dropped before counting: [1, x, 3] yields two levels.
      if (element.is(Kind::Constant)) levels.append(element.constant().str());
    }
    size_t count = levels.as_list().size();
    // A list with no constants, or more than 10, is skipped and the next list is tried.
    if (count >= 1 && count <= kMaxGradingLevels) return levels;
  }
  return std::nullopt;
}

}  // namespace

bool is_validator_function(std::string_view func_name) {
  std::string lower = lang::text::lower(func_name);
  return std::any_of(kValidatorWords.begin(), kValidatorWords.end(),
                     [&](std::string_view word) { return lower.find(word) != lower.npos; });
}

ValidatorLineFacts validator_line_facts(int64_t line, std::span<const Node> line_nodes,
                                        const SourceLines& source) {
  // The grading scheme stays empty until the end, when the line's lists are read.
  ValidatorLineFacts facts{lang::Value::dict(), std::nullopt};
  lang::Dict& leading = facts.leading.as_dict();
  std::set<std::string_view> terms;
  // Terms come first from the raw source, 5 lines before the line through 9 after it.
  add_terms(terms, source.window(line, 5, 10));

  RubricPrompt rubric = find_rubric_prompt(line, source);
  // The nearby rubric text can reach 20 lines away, so it may add terms the narrower window
  // missed.
  if (rubric.content) add_terms(terms, *rubric.content);
  std::optional<std::string> hash_alone;
  if (std::optional<std::string> keyword_text = rubric_keyword_text(line_nodes, terms)) {
    std::string content = lang::utf8::slice(*keyword_text, 0, kMaxRubricContent);
    if (rubric.content) {
      // The text passed on the line is the rubric in use; it replaces the nearby one, so that
      // what is stored beside the hash is the hashed text.
      rubric.content = std::move(content);
      // Marked quoted so the keyword text can be stored as a pattern when is_copyable accepts it.
      rubric.quoted = true;
    } else {
      // Without a nearby rubric, only the hash of the keyword text is kept; no variable, content
      // or pattern is written.
      hash_alone = short_hash(content);
    }
  }
  write_rubric_prompt(leading, rubric);
  // No key conflicts here, because this branch runs only when the rubric has no content, so
  // write_rubric_prompt wrote no hash.
  if (hash_alone) leading.set("rubric_prompt_hash", *hash_alone);

  if (!terms.empty()) {
    lang::Value sorted = lang::Value::list();
    for (std::string_view term : terms) {
      // Stops at 15 terms, keeping the set's first ones.
      if (sorted.as_list().size() == kMaxRubricTerms) break;
      sorted.append(term);
    }
    leading.set("rubric_terms", sorted);
  }
  facts.grading_scheme = grading_scheme(line_nodes);
  return facts;
}

lang::Value extract_validator_metadata(const lang::Value& arg_data,
                                       const ValidatorLineFacts& line_facts) {
  lang::Value out = lang::Value::dict();
  lang::Dict& metadata = out.as_dict();
  // Shared keys go first so that the record's own threshold follows them.
  set_line_facts(metadata, line_facts.leading.as_dict());
  if (const lang::Value* threshold = keyword_args_of(arg_data).find("threshold")) {
    // A threshold that to_float cannot convert is left out.
    if (auto number = to_float(*threshold)) metadata.set("threshold", *number);
  }
  if (line_facts.grading_scheme) {
    metadata.set("grading_scheme", lang::Value::list(line_facts.grading_scheme->as_list()));
  }
  return out;
}

// Recomputes the line facts for each call; a caller with several records on one line can call
// validator_line_facts once instead.
lang::Value extract_validator_metadata(int64_t line, std::span<const Node> line_nodes,
                                       const lang::Value& arg_data, const SourceLines& source) {
  return extract_validator_metadata(arg_data, validator_line_facts(line, line_nodes, source));
}

// Writes only the rubric prompt keys, with no terms, threshold or grading scheme.
lang::Value extract_rubric_prompt_variables(int64_t line, const SourceLines& source) {
  lang::Value out = lang::Value::dict();
  write_rubric_prompt(out.as_dict(), find_rubric_prompt(line, source));
  return out;
}

}  // namespace kestrun::scanner::ast_scanner
