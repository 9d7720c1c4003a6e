/*
 * Checks the specificity score and PatternLoader::match on catalogues built in code with
 * loader_with. The cases cover single score terms, the choice among equal scores, wildcard set
 * syntax, and how parents and provider_patterns fragments turn the winning entry into a provider,
 * a wrapper and a tracing level. Further checks show that edits to an entry take effect, and cover
 * the text form and tracing hint of an LLMDetectionResult.
 */
#include <gtest/gtest.h>

#include "catalogue_fixture.h"
#include "scanner/core/pattern_loader/specificity.h"

namespace kestrun::scanner::pattern_loader {
namespace {

using testing::EntrySpec;
using testing::loader_with;

// "acme.*" scores 200 on "acme.Client" but 0 on "ACME.Client", so the head bonus is worth 200 and
// needs the same letter case. The head is the call's text before its first dot, and it earns the
// bonus when it is a prefix of the pattern.
TEST(Specificity, ScoresEachTerm) {
  struct Case {
    const char* pattern;
    const char* call;
    int64_t score;
  };
  const Case cases[] = {
      {"openai.chat.completions.create", "openai.chat.completions.create", 1650},
      {"acme.*", "acme.Client", 200},
      {"acme.*", "ACME.Client", 0},  // the head bonus keeps letter case
      {"a?c.*", "abc.x", -70},
      {"*", "x", -100},
      {"[!a]b", "xb", 1050},                       // brackets and "!" count as characters
      {"acme", ".x", 1240},                        // an empty head is a prefix of every pattern
      {"\u00e9t\u00e9*", "\u00e9t\u00e9.x", 130},  // characters, not bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calculate_specificity(c.pattern, c.call), c.score) << c.pattern << " " << c.call;
  }
}

// Seven entries whose answers exercise scores, inheritance, fragments and tracing levels.
std::unique_ptr<PatternLoader> seven_entry_catalogue() {
  // Covers parents that exist ("acme", "zeta", "chainkit"), a parent that does not ("nowhere"),
  // and a fragment mapping "zeta" to the provider "zeta".
  return loader_with({
      {"providers", "acme", {"acme.*", "AcmeClient"}, "full"},
      {"providers", "zeta", {"zeta.*"}, "manual"},
      {"frameworks", "chainkit", {"chainkit.*", "chainkit_*.*"}, "full", {}, {{"zeta", "zeta"}}},
      {"frameworks", "zeta_rag", {"zeta_rag.*"}, "manual", {"zeta", "chainkit"}},
      {"agents", "crewbox", {"crewbox.*"}, "manual", {"chainkit"}},
      {"frameworks", "oddkit", {"oddkit.*"}, "manual", {"nowhere"}},
      {"agents", "acme_agent", {"acme_agent.*"}, "manual", {"acme"}},
  });
}

// Wildcard matching ignores case, so "ACME.Client" still finds acme at score 0. "AcmeClient" fails
// the wildcard test on "acme_agent.AcmeClient" and on "acmecl", but it is plain and contains or is
// contained in the call, so it wins at 1000. The chainkit_*.* row with "zeta" in the call resolves
// through the fragment to zeta wrapped by chainkit. The "acme" row keeps chainkit. Parents set the
// provider and the wrapper: acme_agent gives acme via acme_agent, zeta_rag gives zeta via chainkit
// at "partial", and oddkit's missing parent still becomes the provider at "manual".
TEST(Match, AnswersOfTheSevenEntryCatalogue) {
  struct Row {
    const char* call;
    const char* provider;
    std::optional<std::string> wrapper;
    const char* pattern;
    int64_t specificity;
    const char* category;
    const char* tracing;
  };
  const Row rows[] = {
      {"acme.Client", "acme", std::nullopt, "acme.*", 200, "providers", "full"},
      {"ACME.Client", "acme", std::nullopt, "acme.*", 0, "providers", "full"},
      {"acme_agent.Runner", "acme", "acme_agent", "acme_agent.*", 260, "agents", "full"},
      {"acme_agent.AcmeClient", "acme", std::nullopt, "AcmeClient", 1000, "providers", "full"},
      {"chainkit_zeta.ChatZeta", "zeta", "chainkit", "chainkit_*.*", -50, "frameworks", "full"},
      {"chainkit_acme.ChatAcme", "chainkit", std::nullopt, "chainkit_*.*", -50, "frameworks",
       "full"},
      {"zeta_rag.Retriever", "zeta", "chainkit", "zeta_rag.*", 240, "frameworks", "partial"},
      {"crewbox.Tool", "crewbox", "chainkit", "crewbox.*", 230, "agents", "partial"},
      {"oddkit.Client", "nowhere", "oddkit", "oddkit.*", 220, "frameworks", "manual"},
      {"acmecl", "acme", std::nullopt, "AcmeClient", 1000, "providers", "full"},
  };
  const auto loader = seven_entry_catalogue();
  for (const Row& row : rows) {
    const std::optional<LLMDetectionResult> answer = loader->match(row.call);
    ASSERT_TRUE(answer) << row.call;
    EXPECT_EQ(answer->provider, row.provider) << row.call;
    EXPECT_EQ(answer->wrapper, row.wrapper) << row.call;
    EXPECT_EQ(answer->pattern_matched, row.pattern) << row.call;
    EXPECT_EQ(answer->specificity, row.specificity) << row.call;
    EXPECT_EQ(answer->category, row.category) << row.call;
    EXPECT_EQ(answer->tracing_support, row.tracing) << row.call;
    EXPECT_EQ(answer->call_string, row.call);
  }
  EXPECT_FALSE(loader->match("os.path.join"));
  EXPECT_FALSE(loader->match(""));
}

// inherits_from and aliases are copied into the answer, so the later push onto the entry's aliases
// leaves the answer's two items unchanged.
TEST(Match, AnswerCarriesTheWinningEntrysParentsAndAliases) {
  const auto loader = loader_with({
      {"providers", "acme", {"acme.*"}, "full"},
      {"frameworks", "kit", {"kit.*"}, "manual", {"acme", "gone"}, {}, {"Kit", "KT"}},
  });
  const LLMDetectionResult answer = *loader->match("kit.run");
  EXPECT_EQ(testing::strings(answer.inherits_from), (std::vector<std::string>{"acme", "gone"}));
  EXPECT_EQ(testing::strings(answer.aliases), (std::vector<std::string>{"Kit", "KT"}));
  // Later edits of the entry do not reach an answer already given.
  loader->entry("kit")->aliases.push_back("more");
  EXPECT_EQ(answer.aliases.size(), 2u);
}

// Across entries, the first of two equal scores wins. Within "case", both patterns pass the
// case-insensitive test, but only the one in the call's case gets the head bonus: 1280 for "x.y"
// on "x.y".
TEST(Match, EqualScoresGoToTheEarlierPattern) {
  const auto loader = loader_with({
      {"providers", "first", {"dup.*"}},
      {"providers", "second", {"dup.*"}},
      {"providers", "case", {"x.y", "X.Y"}},
  });
  EXPECT_EQ(loader->match("dup.call")->provider, "first");
  // Both pass the wildcard test; only the pattern in the call's letter case earns the bonus.
  const LLMDetectionResult answer = *loader->match("x.y");
  EXPECT_EQ(answer.pattern_matched, "x.y");
  EXPECT_EQ(answer.specificity, 1280);
  EXPECT_EQ(loader->match("X.Y")->pattern_matched, "X.Y");
}

// "!" negates a set, "]" right after "[" is a literal member, an unclosed "[" matches itself, and
// ranges match case-insensitively ("GPT4.chat" fits "gpt[3-5].*").
TEST(Match, WildcardSetsFollowTheInterpretersRules) {
  const auto loader = loader_with({
      {"providers", "negated", {"model_[!0-9]*"}},
      {"providers", "bracket_first", {"[]x]-*"}},
      {"providers", "unclosed", {"odd[name*"}},
      {"providers", "ranges", {"gpt[3-5].*"}},
  });
  struct Case {
    const char* call;
    std::optional<std::string> provider;
  };
  const Case cases[] = {
      {"model_a.run", "negated"},  {"model_7.run", std::nullopt}, {"]-call", "bracket_first"},
      {"x-call", "bracket_first"}, {"y-call", std::nullopt},      {"odd[name.x", "unclosed"},
      {"oddname.x", std::nullopt}, {"GPT4.chat", "ranges"},       {"gpt6.chat", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto answer = loader->match(c.call);
    EXPECT_EQ(answer ? std::optional(answer->provider) : std::nullopt, c.provider) << c.call;
  }
}

// An entry naming itself as parent resolves to itself and gets no wrapper.
TEST(Match, ProviderListingItselfAsParentHasNoWrapper) {
  const auto loader = loader_with({{"providers", "self", {"self.*"}, "manual", {"self"}}});
  const auto answer = loader->match("self.call");
  EXPECT_EQ(answer->provider, "self");
  EXPECT_EQ(answer->wrapper, std::nullopt);
}

// A direct push onto an entry's patterns is announced with note_entry_edited before matching; a
// later merge_patterns is picked up without that call.
TEST(Match, EditedPatternsTakeEffect) {
  const auto loader = loader_with({{"providers", "acme", {"acme.*"}}});
  ASSERT_FALSE(loader->match("beta.call"));
  loader->entry("acme")->patterns.push_back("beta.*");
  note_entry_edited();
  EXPECT_EQ(loader->match("beta.call")->pattern_matched, "beta.*");
  loader->merge_patterns(testing::document_of({"providers", "acme", {"gamma.*"}}), "later");
  EXPECT_EQ(loader->match("gamma.call")->pattern_matched, "gamma.*");
}

// An empty wrapper prints like no wrapper. Tracing levels are compared exactly, so "Full" gets the
// not-supported hint of "manual".
TEST(DetectionResult, TextFormAndTracingHint) {
  LLMDetectionResult result{"acme", "chainkit"};
  EXPECT_EQ(text_form(result), "acme via chainkit");
  result.wrapper = "";
  EXPECT_EQ(text_form(result), "acme");
  result.wrapper.reset();
  EXPECT_EQ(text_form(result), "acme");

  const std::pair<const char*, const char*> hints[] = {
      {"full", "\u2705 Auto-trace: supported"},
      {"partial", "\u26a0\ufe0f Auto-trace: partial (basic support)"},
      {"manual",
       "\u26a0\ufe0f Auto-trace: not supported\n"
       "\U0001f4a1 Use: @kestrun.trace_function() or kestrun.trace_workflow()"},
      {"Full",
       "\u26a0\ufe0f Auto-trace: not supported\n"
       "\U0001f4a1 Use: @kestrun.trace_function() or kestrun.trace_workflow()"},
  };
  for (const auto& [level, hint] : hints) {
    result.tracing_support = level;
    EXPECT_EQ(tracing_hint(result), hint) << level;
  }
}

}  // namespace
}  // namespace kestrun::scanner::pattern_loader
