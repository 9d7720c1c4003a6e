// What the hole check takes from git's listing of an index: each entry's name and stat data,
// however the output is cut; and when git would look at a file again.
#include "common/project_context/tracked_file_holes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kestrun::common::project_context {
namespace {

// As `ls-files -z --debug` prints an entry.
std::string entry(std::string_view name, uint64_t mtime_nanoseconds, uint64_t size) {
  return std::string(name) + '\0' +
         "  ctime: 1797384680:300544095\n  mtime: 1797384680:" + std::to_string(mtime_nanoseconds) +
         "\n  dev: 65024\tino: 2150516\n  uid: 0\tgid: 0\n" + "  size: " + std::to_string(size) +
         "\tflags: 0\n";
}

TEST(IndexStatReader, TakesEachEntryHoweverTheListingIsCut) {
  const std::string listing =
      entry("a b/c.txt", 7, 42) + entry("line\nbreak", 0, 8) + entry("last", 296544095, 4294967295);
  for (size_t piece = 1; piece <= listing.size(); ++piece) {
    std::vector<std::pair<std::string, IndexStat>> entries;
    IndexStatReader reader([&](std::string_view name, const IndexStat& stat) {
      entries.emplace_back(std::string(name), stat);
    });
    for (size_t at = 0; at < listing.size(); at += piece) {
      reader.take(std::string_view(listing).substr(at, piece));
    }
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

TEST(IndexStatReader, AListingCutShortOrNotUnderstoodIsIncomplete) {
  const std::string whole = entry("a", 1, 2);
  const std::string cases[] = {
      whole.substr(0, 1),
      whole.substr(0, whole.size() - 1),
      std::string("a") + '\0' + "  ctime: x\n  mtime: y\n  dev: \n  uid: \n  size: \n",
      std::string("a\0", 2) + std::string(4096, ' '),
  };
  for (const std::string& listing : cases) {
    size_t taken = 0;
    IndexStatReader reader([&](std::string_view, const IndexStat&) { ++taken; });
    reader.take(listing);
    EXPECT_FALSE(reader.complete()) << listing;
    EXPECT_EQ(taken, 0u);
  }
}

TEST(StatDiffers, WhereGitWouldLookAtTheFileAgain) {
  struct stat now {};
  now.st_mtim = {1000, 500};
  now.st_ctim = {2000, 600};
  now.st_ino = (uint64_t{1} << 32) + 7;  // the index keeps the low 32 bits
  now.st_uid = 10;
  now.st_gid = 20;
  now.st_size = (off_t{1} << 32) + 30;
  now.st_dev = 99;  // not compared, as git does by default
  const IndexStat same{2000, 600, 1000, 500, 1, 7, 10, 20, 30};
  EXPECT_FALSE(stat_differs(same, now));
  IndexStat without_nanoseconds = same;
  without_nanoseconds.mtime_nanoseconds = without_nanoseconds.ctime_nanoseconds = 0;
  EXPECT_FALSE(stat_differs(without_nanoseconds, now));
  const std::pair<const char*, uint64_t IndexStat::*> fields[] = {
      {"ctime", &IndexStat::ctime_seconds}, {"ctime ns", &IndexStat::ctime_nanoseconds},
      {"mtime", &IndexStat::mtime_seconds}, {"mtime ns", &IndexStat::mtime_nanoseconds},
      {"inode", &IndexStat::inode},         {"user", &IndexStat::user},
      {"group", &IndexStat::group},         {"size", &IndexStat::size},
  };
  for (const auto& [name, field] : fields) {
    IndexStat changed = same;
    changed.*field += 1;
    EXPECT_TRUE(stat_differs(changed, now)) << name;
  }
}

}  // namespace
}  // namespace kestrun::common::project_context
