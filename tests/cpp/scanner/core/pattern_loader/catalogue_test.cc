// Merging documents into the registry, the alias map and the queries over it.
#include <gtest/gtest.h>

#include "catalogue_fixture.h"
#include "host/log.h"
#include "lang/errors.h"
#include "scanner/core/pattern_loader/shared_loader.h"

namespace kestrun::scanner::pattern_loader {
namespace {

using testing::CapturedLog;
using testing::loader_with;
using testing::texts;

// Builds a dict in the given order through set, since the registry and warning order in these
// tests follow document order.
lang::Value dict_of(std::initializer_list<std::pair<std::string, lang::Value>> items) {
  lang::Value out = lang::Value::dict();
  for (const auto& [key, value] : items) out.as_dict().set(key, value);
  return out;
}

std::vector<std::string> names(const PatternLoader& loader) { return loader.list_providers(); }

// Sections are read in a fixed order: providers before agents, whatever the document order. Within
// a section, names keep document order. The "_private" name is skipped without error even though
// its value is None, and the unknown section "other" adds nothing.
TEST(Merge, RegistryOrderFollowsSectionsThenDocumentOrder) {
  const auto loader = loader_with({});
  loader->merge_patterns(dict_of({{"agents", dict_of({{"bot", texts({"bot.*"})}})},
                                  {"providers", dict_of({{"acme", texts({"acme.*"})},
                                                         {"_private", lang::Value()},
                                                         {"zeta", texts({"zeta.*"})}})},
                                  {"other", dict_of({{"ignored", texts({"x"})}})}}),
                         "doc");
  EXPECT_EQ(names(*loader), (std::vector<std::string>{"acme", "zeta", "bot"}));
  const auto bare = loader->entry("zeta");
  // A bare list as the entry value becomes its patterns, and the entry's category is its section.
  EXPECT_EQ(*bare, (ProviderPattern{"zeta", {"zeta.*"}, "providers"}));
}

// In the first document, the duplicate "a.*" is kept once. The agents section's "acme" extends the
// same entry with "c.*" and skips the repeated "a.*", while the category stays "providers". The
// second merge only appends unseen patterns; tracing, aliases and category keep their first
// values. The same acme handle sees the second merge, so entry() gives access to the live entry
// rather than a snapshot.
TEST(Merge, LaterSourcesOnlyExtendPatterns) {
  const auto loader = loader_with({});
  loader->merge_patterns(
      dict_of({{"providers", dict_of({{"acme", dict_of({{"patterns", texts({"a.*", "a.*", "b.*"})},
                                                        {"tracing", "full"},
                                                        {"aliases", texts({"Acme"})}})}})},
               {"agents", dict_of({{"acme", texts({"c.*", "a.*"})}})}}),
      "first");
  const auto acme = loader->entry("acme");
  EXPECT_EQ(acme->category, "providers");
  EXPECT_EQ(testing::strings(acme->patterns), (std::vector<std::string>{"a.*", "b.*", "c.*"}));
  loader->merge_patterns(
      dict_of({{"frameworks", dict_of({{"acme", dict_of({{"patterns", texts({"d.*", "b.*"})},
                                                         {"tracing", "manual"},
                                                         {"aliases", texts({"Other"})}})}})}}),
      "second");
  EXPECT_EQ(testing::strings(acme->patterns),
            (std::vector<std::string>{"a.*", "b.*", "c.*", "d.*"}));
  EXPECT_EQ(acme->tracing_support, "full");
  EXPECT_EQ(testing::strings(acme->aliases), (std::vector<std::string>{"Acme"}));
  EXPECT_EQ(acme->category, "providers");
}

// The three documents have a None section, a text entry, and a None entry under a plain name. Each
// throws lang::PyError, yet "kept", merged before the bad item, stays in the registry.
TEST(Merge, UnreadableSectionOrEntryStopsAfterWhatCameBefore) {
  const lang::Value cases[] = {
      dict_of({{"providers", dict_of({{"kept", texts({"k.*"})}})}, {"frameworks", lang::Value()}}),
      dict_of({{"providers", dict_of({{"kept", texts({"k.*"})}, {"bad", "text"}})}}),
      dict_of({{"providers", dict_of({{"kept", texts({"k.*"})}, {"bad", lang::Value()}})}}),
  };
  for (const lang::Value& document : cases) {
    const auto loader = loader_with({});
    EXPECT_THROW(loader->merge_patterns(document, "doc"), lang::PyError);
    EXPECT_EQ(names(*loader), (std::vector<std::string>{"kept"}));
  }
}

// A None field is dropped silently ("nulls" produces no warning). A field of the wrong type is
// dropped with one warning. Inside a list or mapping, only the bad items are dropped, so "items"
// keeps "ok.*", "Ok" and the "good" fragment.
TEST(Merge, WronglyTypedFieldsAreSkippedWithAWarningNamingTheSource) {
  CapturedLog log;
  const auto loader = loader_with({});
  loader->merge_patterns(
      dict_of({{"providers",
                dict_of({{"nulls", dict_of({{"patterns", lang::Value()},
                                            {"aliases", lang::Value()},
                                            {"inherits", lang::Value()},
                                            {"provider_patterns", lang::Value()},
                                            {"tracing", lang::Value()}})},
                         {"typed", dict_of({{"patterns", "typed.*"},
                                            {"aliases", "Typed"},
                                            {"inherits", 3},
                                            {"provider_patterns", texts({"x"})},
                                            {"tracing", true}})},
                         {"items", dict_of({{"patterns", lang::Value::list({"ok.*", 5})},
                                            {"aliases", lang::Value::list({lang::Value(), "Ok"})},
                                            {"provider_patterns",
                                             dict_of({{"good", "acme"}, {"bad", 1}})}})}})}}),
      "project:/p/llm_patterns.yaml");
  loader->build_alias_map();
  EXPECT_EQ(*loader->entry("nulls"), (ProviderPattern{"nulls", {}, "providers"}));
  EXPECT_EQ(*loader->entry("typed"), (ProviderPattern{"typed", {}, "providers"}));
  const ProviderPattern items = *loader->entry("items");
  EXPECT_EQ(testing::strings(items.patterns), (std::vector<std::string>{"ok.*"}));
  EXPECT_EQ(testing::strings(items.aliases), (std::vector<std::string>{"Ok"}));
  ASSERT_EQ(items.provider_patterns.size(), 1u);
  EXPECT_EQ(items.provider_patterns[0].first, "good");
  EXPECT_EQ(items.provider_patterns[0].second, "acme");
  // A text is never taken as a list of one-letter patterns.
  EXPECT_FALSE(loader->match("t"));

  // Only warning-level lines are compared; other levels may be logged during the merge.
  std::vector<std::string> warnings;
  for (const auto& [level, message] : log.lines()) {
    if (level == static_cast<int>(host::LogLevel::Warning)) warnings.push_back(message);
  }
  // Every warning quotes the source label passed to merge_patterns, followed by the expected type
  // and the Python type name of the value found.
  const std::string where = "' in project:/p/llm_patterns.yaml: expected ";
  EXPECT_EQ(
      warnings,
      (std::vector<std::string>{
          "Ignoring 'patterns' of 'typed" + where + "a list of text, not str",
          "Ignoring 'tracing' of 'typed" + where + "text, not bool",
          "Ignoring 'aliases' of 'typed" + where + "a list of text, not str",
          "Ignoring 'inherits' of 'typed" + where + "a list of text, not int",
          "Ignoring 'provider_patterns' of 'typed" + where + "a mapping of text to text, not list",
          "Ignoring an item of 'patterns' of 'items" + where + "text, not int",
          "Ignoring an item of 'aliases' of 'items" + where + "text, not NoneType",
          "Ignoring 'bad' of 'provider_patterns' of 'items" + where + "text, not int",
      }));
}

// Aliases are lower-cased keys in first-seen order, each mapped to its entry's name. "Shared" and
// "SHARED" fold into one key, and the later entry, beta, takes it. get_provider finds "acme" by
// its exact name and AcmeAI in any case, but "ACME" is neither an exact name nor an alias, so it
// returns null.
TEST(AliasMap, LowerCasedAndTheLastSetWins) {
  const auto loader = loader_with({
      {"providers", "acme", {"acme.*"}, "manual", {}, {}, {"AcmeAI", "Shared"}},
      {"providers", "beta", {"beta.*"}, "manual", {}, {}, {"SHARED", "acme2"}},
  });
  const lang::Dict& aliases = loader->alias_map().as_dict();
  EXPECT_EQ(aliases.keys(), (std::vector<std::string>{"acmeai", "shared", "acme2"}));
  EXPECT_EQ(*aliases.find("shared"), lang::Value("beta"));

  for (const char* name : {"acme", "AcmeAI", "ACMEAI", "acmeai"}) {
    ASSERT_TRUE(loader->get_provider(name)) << name;
    EXPECT_EQ(loader->get_provider(name)->name, "acme") << name;
  }
  EXPECT_EQ(loader->get_provider("ACME"), nullptr);
  EXPECT_EQ(loader->get_provider("unknown"), nullptr);
}

// The fallback table yields 10 entries in providers, frameworks and agents order (5, 2 and 3),
// with 5 full and 5 manual and 19 patterns in all. Version is "unknown" because no catalogue set
// one. An empty category filter lists every entry; an unknown category lists none.
TEST(Queries, FallbackTableStatistics) {
  const auto loader = loader_with({});
  loader->load_fallback_patterns();
  lang::Value stats = loader->get_stats();
  EXPECT_EQ(stats.as_dict().keys(),
            (std::vector<std::string>{"version", "sources", "total_providers", "by_category",
                                      "by_tracing", "total_patterns"}));
  EXPECT_EQ(stats["version"], lang::Value("unknown"));
  EXPECT_EQ(stats["sources"], texts({"fallback:hardcoded"}));
  EXPECT_EQ(stats["total_providers"], lang::Value(10));
  const lang::Value by_category = stats["by_category"];
  EXPECT_EQ(by_category.as_dict().keys(),
            (std::vector<std::string>{"providers", "frameworks", "agents"}));
  EXPECT_EQ(by_category, dict_of({{"providers", 5}, {"frameworks", 2}, {"agents", 3}}));
  EXPECT_EQ(stats["by_tracing"], dict_of({{"full", 5}, {"partial", 0}, {"manual", 5}}));
  EXPECT_EQ(stats["by_tracing"].as_dict().keys(),
            (std::vector<std::string>{"full", "partial", "manual"}));
  EXPECT_EQ(stats["total_patterns"], lang::Value(19));
  EXPECT_EQ(loader->get_tracing_supported_providers(),
            (std::vector<std::string>{"openai", "anthropic", "ollama", "langchain", "agno"}));
  EXPECT_EQ(loader->list_providers("frameworks"),
            (std::vector<std::string>{"langchain", "llama_index"}));
  EXPECT_EQ(loader->list_providers("").size(), 10u);
  EXPECT_TRUE(loader->list_providers("safety").empty());

  // A second merge of the table adds nothing but its label.
  loader->load_fallback_patterns();
  EXPECT_EQ(loader->get_stats()["total_patterns"], lang::Value(19));
  EXPECT_EQ(loader->loaded_sources().size(), 2u);
}

// The three standard tracing levels always appear, even at zero; an unlisted level such as "beta"
// is counted after them.
TEST(Queries, EmptyRegistryAndUnlistedTracingLevel) {
  const auto empty = loader_with({});
  EXPECT_EQ(empty->get_stats()["by_tracing"],
            dict_of({{"full", 0}, {"partial", 0}, {"manual", 0}}));
  EXPECT_TRUE(empty->list_providers().empty());
  const auto odd = loader_with({{"providers", "acme", {"acme.*"}, "beta"}});
  EXPECT_EQ(odd->get_stats()["by_tracing"],
            dict_of({{"full", 0}, {"partial", 0}, {"manual", 0}, {"beta", 1}}));
}

}  // namespace
}  // namespace kestrun::scanner::pattern_loader
