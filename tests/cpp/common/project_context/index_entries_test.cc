// What is read of an index's entries: from git's listing, however its output is cut, and from
// the index file, the same as git lists.
#include "common/project_context/index_entries.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../../lang/scratch_directory.h"

namespace kestrun::common::project_context {
namespace {

// As `ls-files -z --debug` prints an entry.
std::string entry(std::string_view name, uint64_t mtime_nanoseconds, uint64_t size) {
  // The name ends at its NUL, so a name may hold a newline; only mtime's nanoseconds and the size
  // vary between entries, and each field line ends in a newline that finishes the record.
  return std::string(name) + '\0' +
         "  ctime: 1797384680:300544095\n  mtime: 1797384680:" + std::to_string(mtime_nanoseconds) +
         "\n  dev: 65024\tino: 2150516\n  uid: 0\tgid: 0\n" + "  size: " + std::to_string(size) +
         "\tflags: 0\n";
}

TEST(IndexListingReader, TakesEachEntryHoweverTheListingIsCut) {
  // The middle name holds a newline, and the last size is the largest 32-bit value, so neither a
  // line break in a name nor a full-width number may end or spoil a record.
  const std::string listing =
      entry("a b/c.txt", 7, 42) + entry("line\nbreak", 0, 8) + entry("last", 296544095, 4294967295);
  // Each piece size from one byte up to the whole listing is tried, so every cut point between two
  // `take` calls falls inside some record. With 3 bytes, for instance, the NUL after a name may
  // arrive alone in a later piece.
  for (size_t piece = 1; piece <= listing.size(); ++piece) {
    std::vector<std::pair<std::string, IndexStat>> entries;
    IndexListingReader reader([&](std::string_view name, const IndexStat& stat) {
      entries.emplace_back(std::string(name), stat);
    });
    for (size_t at = 0; at < listing.size(); at += piece) {
      reader.take(std::string_view(listing).substr(at, piece));
    }
    // Complete only once the last record's final line has arrived.
    ASSERT_TRUE(reader.complete()) << piece;
    ASSERT_EQ(entries.size(), 3u) << piece;
    EXPECT_EQ(entries[1].first, "line\nbreak");
    const IndexStat& last = entries[2].second;
    EXPECT_EQ(last.ctime_seconds, 1797384680u);
    EXPECT_EQ(last.ctime_nanoseconds, 300544095u);
    EXPECT_EQ(last.mtime_nanoseconds, 296544095u);
    EXPECT_EQ(last.device, 65024u);
    EXPECT_EQ(last.inode, 2150516u);
    EXPECT_EQ(last.size, 4294967295u);
  }
}

TEST(IndexListingReader, AListingCutShortOrNotUnderstoodIsIncomplete) {
  const std::string whole = entry("a", 1, 2);
  // The first byte of a name; all but the closing newline; fields without numbers; a name followed
  // by 4096 spaces and no fields.
  const std::string cases[] = {
      whole.substr(0, 1),
      whole.substr(0, whole.size() - 1),
      std::string("a") + '\0' + "  ctime: x\n  mtime: y\n  dev: \n  uid: \n  size: \n",
      std::string("a\0", 2) + std::string(4096, ' '),
  };
  for (const std::string& listing : cases) {
    size_t taken = 0;
    IndexListingReader reader([&](std::string_view, const IndexStat&) { ++taken; });
    reader.take(listing);
    EXPECT_FALSE(reader.complete()) << listing;
    // No entry is handed on before its record has ended and been understood, so a listing that
    // stops early yields nothing of its last record.
    EXPECT_EQ(taken, 0u);
  }
}

std::vector<std::pair<std::string, IndexStat>> listed_by_git(const std::string& repo) {
  std::vector<std::pair<std::string, IndexStat>> entries;
  IndexListingReader reader([&](std::string_view name, const IndexStat& stat) {
    entries.emplace_back(std::string(name), stat);
  });
  // The reader is fed git's own output, so its parse is checked against the format git really
  // prints.
  const std::string command = "cd '" + repo + "' && git ls-files -z --debug";
  FILE* listing = ::popen(command.c_str(), "r");
  char buffer[997];  // an odd size, so records fall across reads
  for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, listing)) > 0;) {
    reader.take(std::string_view(buffer, count));
  }
  // A zero status from `pclose` means git listed the index and exited cleanly.
  EXPECT_EQ(::pclose(listing), 0);
  EXPECT_TRUE(reader.complete());
  return entries;
}

TEST(IndexEntries, AnIndexFileReadsAsGitListsIt) {
  // Names that share their starts, which version 4 keeps once; an entry added with intent only,
  // which takes the extended flags of version 3.
  for (const char* version : {"2", "3", "4"}) {
    lang::ScratchDirectory scratch;
    const std::string commands =
        "cd '" + scratch.path() +
        "' && git init -q && mkdir -p a/bb && echo 1 > a/bb/long-name-one && " +
        "echo 22 > a/bb/long-name-two && echo 333 > a/c && echo x > z && git add . && " +
        "echo n > new && git add -N new && git update-index --index-version " + version +
        " >/dev/null 2>&1";
    // The index is rewritten in the requested version after the entries exist, so each pass reads
    // the same five entries in a different layout.
    ASSERT_EQ(std::system(commands.c_str()), 0) << version;
    std::ifstream file(scratch.path() + "/.git/index", std::ios::binary);
    const std::string index((std::istreambuf_iterator<char>(file)), {});
    std::vector<std::pair<std::string, IndexStat>> read;
    EXPECT_TRUE(for_each_index_entry(index, [&](const IndexEntry& entry) {
      read.emplace_back(std::string(entry.name), entry.stat);
    })) << version;
    const auto listed = listed_by_git(scratch.path());
    // The three files under `a`, `z`, and the intent-to-add `new` give five entries.
    ASSERT_EQ(read.size(), 5u) << version;
    ASSERT_EQ(read.size(), listed.size()) << version;
    // Compared position by position, so the file reader must hand entries on in the order git
    // lists them.
    for (size_t i = 0; i < read.size(); ++i) {
      const auto fields = [](const IndexStat& s) {
        return std::tuple(s.ctime_seconds, s.ctime_nanoseconds, s.mtime_seconds,
                          s.mtime_nanoseconds, s.device, s.inode, s.user, s.group, s.size);
      };
      EXPECT_EQ(read[i].first, listed[i].first) << version;
      EXPECT_EQ(fields(read[i].second), fields(listed[i].second)) << read[i].first;
    }
  }
}

// Version 4 keeps what a name shares with the one before, so each name may be a byte longer than
// the last: names of quadratic length in all from an index of linear size.
TEST(IndexEntries, NoNameLongerThanAPathIsHandedOn) {
  constexpr uint32_t kEntries = 10000;
  // The signature, then version 4 as a big-endian 32-bit number.
  std::string index = std::string("DIRC") + std::string("\0\0\0\4", 4);
  // The entry count, most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) index += static_cast<char>(kEntries >> shift);
  for (uint32_t length = 1; length <= kEntries; ++length) {
    const uint16_t flags = static_cast<uint16_t>(std::min<uint32_t>(length, 0xfff));
    // The 60 zero bytes stand for the ten 32-bit stat fields and the 20-byte object hash, and are
    // followed by the two flag bytes, whose low 12 bits hold the name length capped at 0xfff.
    index += std::string(60, '\0') + static_cast<char>(flags >> 8) + static_cast<char>(flags);
    // In version 4 a name is stored as a count of bytes to drop from the previous name, then a
    // NUL-terminated suffix. Entry k is therefore k copies of `a`.
    index += std::string("\0a\0", 3);  // none dropped, one byte added
  }
  // Twenty zero bytes where the index's closing hash goes.
  index += std::string(20, '\0');
  size_t handed_on = 0;
  size_t longest = 0;
  EXPECT_TRUE(for_each_index_entry(index, [&](const IndexEntry& entry) {
    ++handed_on;
    longest = std::max(longest, entry.name.size());
  }));
  // Entries 1 to PATH_MAX are handed on; the longer ones after them are not, yet the read still
  // reports success.
  EXPECT_EQ(longest, size_t{PATH_MAX});
  EXPECT_EQ(handed_on, size_t{PATH_MAX});
}

}  // namespace
}  // namespace kestrun::common::project_context
