#include "scanner/pipeline/pattern_set.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <span>

#include "lang/utf8.h"

namespace kestrun::scanner::pipeline {

namespace {

// A chunk's automaton holds the states of all its patterns at once; these bounds keep one
// chunk's states small enough for its memory budget on the lines ignore files hold, and the
// number of chunks a path passes through small.
constexpr size_t kChunkPatterns = 2048;
constexpr size_t kChunkBytes = 256 << 10;
// A chunk's budget grows with the pattern text it holds, so that many small chunks (a small
// ignore file in each of many folders) do not each reserve room for a large one; a full chunk
// gets what its automaton needs to run without splitting.
constexpr int64_t kMemoryPerByte = 128;
constexpr int64_t kLeastMemory = 1 << 20;

re2::RE2::Options set_options(int64_t bytes) {
  re2::RE2::Options options;
  options.set_log_errors(false);  // a refused pattern or a full budget is handled, not printed
  options.set_max_mem(kLeastMemory + kMemoryPerByte * bytes);
  return options;
}

}  // namespace

struct PatternSet::Chunk {
  // nullptr when RE2 could not compile the chunk's patterns together.
  std::unique_ptr<re2::RE2::Set> set;
  std::vector<uint32_t> entries;  // by their index in the set
};

PatternSet::PatternSet(std::vector<std::pair<uint32_t, std::string>> patterns,
                       std::vector<uint32_t>& refused) {
  size_t first = 0;
  while (first < patterns.size()) {
    size_t end = first;
    for (size_t bytes = 0;
         end < patterns.size() && end - first < kChunkPatterns && bytes < kChunkBytes; ++end) {
      bytes += patterns[end].second.size();
    }
    add_chunks(std::span(patterns).subspan(first, end - first), refused);
    first = end;
  }
}

// A chunk that RE2 cannot compile within its budget is split in two, down to single lines,
// which the search then tries on their own.
void PatternSet::add_chunks(std::span<const std::pair<uint32_t, std::string>> patterns,
                            std::vector<uint32_t>& refused) {
  int64_t bytes = 0;
  for (const auto& pattern : patterns) bytes += static_cast<int64_t>(pattern.second.size());
  auto chunk = std::make_unique<Chunk>();
  chunk->set = std::make_unique<re2::RE2::Set>(set_options(bytes), re2::RE2::UNANCHORED);
  std::vector<uint32_t> rejected;
  for (const auto& [entry, pattern] : patterns) {
    if (chunk->set->Add(pattern, nullptr) < 0) {
      rejected.push_back(entry);
    } else {
      chunk->entries.push_back(entry);
    }
  }
  if (chunk->entries.empty() || chunk->set->Compile()) {
    refused.insert(refused.end(), rejected.begin(), rejected.end());
    if (!chunk->entries.empty()) chunks_.push_back(std::move(chunk));
    return;
  }
  if (patterns.size() == 1) {
    chunk->set.reset();
    chunks_.push_back(std::move(chunk));
    return;
  }
  const size_t half = patterns.size() / 2;
  add_chunks(patterns.first(half), refused);
  add_chunks(patterns.subspan(half), refused);
}

PatternSet::PatternSet(PatternSet&&) noexcept = default;
PatternSet& PatternSet::operator=(PatternSet&&) noexcept = default;
PatternSet::~PatternSet() = default;

std::optional<uint32_t> PatternSet::highest_match(
    std::string_view text, const std::function<bool(uint32_t)>& alone) const {
  // The chunks' automata read UTF-8; a name with bytes that are not is rare enough to be tried
  // line by line.
  const bool automaton_reads = !lang::utf8::strict_decode_error(text);
  std::vector<int> found;
  for (auto chunk = chunks_.rbegin(); chunk != chunks_.rend(); ++chunk) {
    const std::vector<uint32_t>& entries = (*chunk)->entries;
    if (automaton_reads && (*chunk)->set) {
      found.clear();
      re2::RE2::Set::ErrorInfo error{};
      if ((*chunk)->set->Match(text, &found, &error)) {
        return entries[*std::max_element(found.begin(), found.end())];
      }
      if (error.kind == re2::RE2::Set::kNoError) continue;
    }
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
      if (alone(*entry)) return *entry;
    }
  }
  return std::nullopt;
}

}  // namespace kestrun::scanner::pipeline
