#include "host/system_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "../lang/scratch_directory.h"

namespace kestrun::host {
namespace {

void write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

TEST(SystemMemory, IsNoMoreThanThePhysicalMemory) {
  const uint64_t physical = static_cast<uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                            static_cast<uint64_t>(::sysconf(_SC_PAGE_SIZE));
  EXPECT_GT(system_memory(), 0u);
  EXPECT_LE(system_memory(), physical);
}

// Control-group folders as the system mounts them, both hierarchies: the smallest limit of the
// process's group and of those above it applies; a group the mounts do not show (a namespace's
// root lies elsewhere) leaves the one at the root.
TEST(SystemMemory, TheSmallestLimitOfTheGroupAndThoseAboveItApplies) {
  lang::ScratchDirectory scratch;
  const std::string root = scratch.path();
  write(root + "/memory.max", "max\n");
  write(root + "/user/memory.max", "3000000000\n");
  write(root + "/user/app/memory.max", "max\n");
  write(root + "/memory/memory.limit_in_bytes", "9223372036854771712\n");
  write(root + "/memory/batch/memory.limit_in_bytes", "2000000000\n");
  write(root + "/memory/batch/job/memory.limit_in_bytes", "2500000000\n");
  const struct {
    std::string groups;
    uint64_t limit;
  } cases[] = {{"0::/user/app\n", 3000000000},
               {"0::/\n", UINT64_MAX},
               {"0::/elsewhere/app\n", UINT64_MAX},
               {"7:memory:/batch/job\n0::/\n", 2000000000},
               {"7:cpu,memory:/batch\n", 2000000000},
               {"7:cpu:/batch/job\n", UINT64_MAX},
               {"7:memory:/gone/job\n0::/user/app\n", 3000000000},
               {"0::/../../user\n", UINT64_MAX},
               {"garbage\n:::\n", UINT64_MAX}};
  for (const auto& c : cases) {
    EXPECT_EQ(group_memory_limit(c.groups, root), c.limit) << c.groups;
  }
}

}  // namespace
}  // namespace kestrun::host
