// Many ignore lines searched together: one pass of RE2's set automaton over a path tells which
// of them match, where trying each line costs the path's length for every line. Lines whose
// literal does not narrow them down (none, or one that most paths hold) are decided this way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrun::scanner::pipeline {

class PatternSet {
 public:
  // Entry i is `patterns[i].first` with the pattern `patterns[i].second` in RE2's syntax;
  // entries rise. Those RE2 does not take are put in `refused`, in order.
  PatternSet(std::vector<std::pair<uint32_t, std::string>> patterns,
             std::vector<uint32_t>& refused);
  PatternSet(PatternSet&&) noexcept;
  PatternSet& operator=(PatternSet&&) noexcept;
  ~PatternSet();

  // The highest entry whose pattern matches `text`, nullopt for none. Where the automaton
  // cannot run (its memory budget, text that is not UTF-8) `alone(entry)` answers for each
  // entry on its own.
  std::optional<uint32_t> highest_match(std::string_view text,
                                        const std::function<bool(uint32_t)>& alone) const;

 private:
  struct Chunk;
  void add_chunks(std::span<const std::pair<uint32_t, std::string>> patterns,
                  std::vector<uint32_t>& refused);

  // Chunks of consecutive entries, the lowest first, so that a search can stop at the highest
  // chunk with a match.
  std::vector<std::unique_ptr<Chunk>> chunks_;
};

}  // namespace kestrun::scanner::pipeline
