// The index must give the answer of a plain scan of every pattern in registry order.
#include <gtest/gtest.h>

#include <random>

#include "catalogue_fixture.h"
#include "lang/fnmatch.h"
#include "lang/text.h"
#include "scanner/core/pattern_loader/specificity.h"

namespace kestrun::scanner::pattern_loader {
namespace {

// The parts of a match compared with the index's answer: winning entry, pattern text and score.
struct ScanAnswer {
  std::string entry;
  std::string pattern;
  int64_t score;
  bool operator==(const ScanAnswer&) const = default;
};

// Reference matcher that walks every pattern of every entry in registry order. Wildcard matching
// is case-insensitive on lower-cased text, but the score comes from the original case. A pattern
// with no * or ? that fails the wildcard test still counts when it contains the call or the call
// contains it, at 100 below its score. The strict > keeps the earliest pattern on ties, and an
// empty call has no answer.
std::optional<ScanAnswer> full_scan(const PatternLoader& loader, const std::string& call) {
  if (call.empty()) return std::nullopt;
  const std::string call_lower = lang::text::lower(call);
  std::optional<ScanAnswer> best;
  for (const auto& entry : loader.entries()) {
    for (const std::string& pattern : entry->patterns) {
      const std::string pattern_lower = lang::text::lower(pattern);
      int64_t score = calculate_specificity(pattern, call);
      if (!lang::fnmatchcase(call_lower, pattern_lower)) {
        // Only * and ? make a pattern non-plain here, so a bracketed pattern can still take the
        // substring path.
        const bool plain = pattern.find_first_of("*?") == std::string::npos;
        const bool inside = call_lower.find(pattern_lower) != std::string::npos ||
                            pattern_lower.find(call_lower) != std::string::npos;
        if (!plain || !inside) continue;
        score -= 100;
      }
      if (!best || score > best->score) best = ScanAnswer{entry->name, pattern, score};
    }
  }
  return best;
}

// The loader's own calls, except that specificity is asked pattern by pattern, as for a
// subclass that replaces it.
class ScanningCalls : public LoaderCalls {
 public:
  // Holds the loader's own call table by reference and forwards every call unchanged, so answers
  // can differ only by how specificity is asked.
  explicit ScanningCalls(const PatternLoader& loader) : own_(loader.own_calls()) {}
  void load_all_patterns() override { own_.load_all_patterns(); }
  void load_yaml_file(std::string_view path, std::string_view source) override {
    own_.load_yaml_file(path, source);
  }
  void load_kestrunrc_patterns(std::string_view path) override {
    own_.load_kestrunrc_patterns(path);
  }
  void merge_patterns(const lang::DocumentNode& data, std::string_view source,
                      std::string_view label) override {
    own_.merge_patterns(data, source, label);
  }
  void load_fallback_patterns() override { own_.load_fallback_patterns(); }
  void build_alias_map() override { own_.build_alias_map(); }
  void set_version(lang::Value version) override { own_.set_version(std::move(version)); }
  void add_loaded_source(std::string label) override { own_.add_loaded_source(std::move(label)); }
  // Returning false makes match call calculate_specificity below for each candidate pattern
  // instead of using the loader's own scoring path.
  bool own_specificity() const override { return false; }
  // Counts each request so the test can show the per-pattern path was actually taken.
  int64_t calculate_specificity(std::string_view pattern, std::string_view match_string) override {
    ++asked;
    return own_.calculate_specificity(pattern, match_string);
  }
  std::pair<std::string, std::optional<std::string>> resolve_inheritance(
      size_t entry, std::string_view call_string) override {
    return own_.resolve_inheritance(entry, call_string);
  }
  std::optional<std::string> check_provider_patterns(size_t entry,
                                                     std::string_view call_string) override {
    return own_.check_provider_patterns(entry, call_string);
  }
  std::string get_tracing_support(size_t entry, std::string_view resolved_provider) override {
    return own_.get_tracing_support(entry, resolved_provider);
  }

  int asked = 0;

 private:
  LoaderCalls& own_;
};

// The length is drawn from 0 to max_length inclusive, so empty texts occur; alphabet items may be
// several bytes long.
std::string random_text(std::mt19937& random, const std::vector<std::string>& alphabet,
                        size_t max_length) {
  std::string out;
  const size_t length = std::uniform_int_distribution<size_t>(0, max_length)(random);
  for (size_t i = 0; i < length; ++i) {
    out += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
  }
  return out;
}

// The alphabets mix brackets, "!", "-", wildcards and non-ASCII letters in both cases, so
// lower-casing and set syntax are exercised beyond ASCII. The fixed seed makes every run draw the
// same 200 catalogues of 60 calls each.
TEST(PatternIndex, AgreesWithAFullScan) {
  const std::vector<std::string> pattern_alphabet = {"a", "b", "B", ".", "_",      "*",     "?",
                                                     "[", "]", "!", "-", "\u0130", "\u00e9"};
  const std::vector<std::string> call_alphabet = {"a", "b", "A", "B", ".",       "_",
                                                  "[", "]", "!", "-", "i\u0307", "\u00c9"};
  std::mt19937 random(20240611);
  int asked = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<testing::EntrySpec> entries;
    const int entry_count = std::uniform_int_distribution<int>(1, 6)(random);
    for (int e = 0; e < entry_count; ++e) {
      testing::EntrySpec spec{"providers", "e", {}};
      spec.name += std::to_string(e);
      const int pattern_count = std::uniform_int_distribution<int>(1, 4)(random);
      for (int p = 0; p < pattern_count; ++p) {
        spec.patterns.push_back(random_text(random, pattern_alphabet, 6));
      }
      entries.push_back(std::move(spec));
    }
    const auto loader = testing::loader_with(entries);
    ScanningCalls scanning(*loader);
    for (int c = 0; c < 60; ++c) {
      const std::string call = random_text(random, call_alphabet, 7);
      const std::optional<LLMDetectionResult> answer = loader->match(call);
      const std::optional<ScanAnswer> expected = full_scan(*loader, call);
      // Checks presence first, so a missing answer on either side fails before the dereferences
      // below.
      ASSERT_EQ(answer.has_value(), expected.has_value()) << call;
      // Asked pattern by pattern, the answer is the same whole answer.
      size_t winner = 0;
      // The same call routed through ScanningCalls must give an equal answer; winner receives the
      // index of the winning entry.
      ASSERT_EQ(loader->match(call, scanning, winner), answer) << call;
      if (!answer) continue;
      // These entries have no parents, so the answer's provider is the winning entry's own name
      // and compares directly with the scan's.
      const ScanAnswer got{answer->provider, answer->pattern_matched, answer->specificity};
      ASSERT_EQ(got, *expected) << "call " << call << " pattern " << expected->pattern;
    }
    asked += scanning.asked;
  }
  // Over all rounds, at least one pattern must have been scored through the per-pattern path.
  EXPECT_GT(asked, 0);
}

}  // namespace
}  // namespace kestrun::scanner::pattern_loader
