#include "lang/fnmatch.h"

namespace kestrun::lang {

// Byte-wise is enough: the pattern's special characters are ASCII and never occur inside a
// multi-byte UTF-8 sequence.
std::vector<std::string> fnmatch_literal_runs(std::string_view pattern) {
  std::vector<std::string> runs;
  std::string run;
  const auto end_run = [&] {
    if (!run.empty()) runs.push_back(std::move(run));
    run.clear();
  };
  const size_t n = pattern.size();
  size_t i = 0;
  while (i < n) {
    const char c = pattern[i++];
    if (c == '*' || c == '?') {
      end_run();
    } else if (c == '[') {
      size_t j = i;
      if (j < n && pattern[j] == '!') ++j;
      if (j < n && pattern[j] == ']') ++j;
      while (j < n && pattern[j] != ']') ++j;
      if (j >= n) {
        run += '[';
      } else {
        end_run();
        i = j + 1;
      }
    } else {
      run += c;
    }
  }
  end_run();
  return runs;
}

}  // namespace kestrun::lang
