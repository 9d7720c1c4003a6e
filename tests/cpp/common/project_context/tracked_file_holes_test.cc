// When git would look at a tracked file again, and so might hash it.
#include "common/project_context/tracked_file_holes.h"

#include <gtest/gtest.h>

#include <utility>

namespace kestrun::common::project_context {
namespace {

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
