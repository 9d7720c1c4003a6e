#include "common/project_context/largest_tracked_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "../../lang/scratch_directory.h"

namespace kestrun::common::project_context {
namespace {

uint64_t space_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

// A work tree whose index lists a dense file, a sparse one recorded far larger, and a file
// behind a folder that became a link to a larger file outside.
TEST(LargestTrackedFile, CountsTheSpaceOfFilesBelowTheTopAloneInEveryIndexVersion) {
  lang::ScratchDirectory scratch;
  const std::string repo = scratch.path() + "/repo";
  const std::string line =
      "mkdir -p '" + repo + "/linked' '" + scratch.path() + "/outside' && cd '" + repo +
      "' && git init -q && head -c 3000000 /dev/urandom > dense && truncate -s 64M sparse && "
      "echo small > linked/big && git add . && "
      "git -c user.name=t -c user.email=t@x commit -q -m files && "
      "head -c 5000000 /dev/urandom > ../outside/big && rm -r linked && ln -s ../outside linked";
  ASSERT_EQ(std::system(line.c_str()), 0);
  const uint64_t dense = space_of(repo + "/dense");
  ASSERT_GE(dense, 3000000u);
  for (const char* version : {"2", "3", "4"}) {
    const std::string set_version =
        "cd '" + repo + "' && git update-index --index-version " + version;
    ASSERT_EQ(std::system(set_version.c_str()), 0);
    const std::string index = repo + "/.git/index";
    EXPECT_EQ(largest_tracked_file(index, repo, repo, 1), dense) << version;
    // Only the sparse file is recorded this large, and it claims no space.
    EXPECT_EQ(largest_tracked_file(index, repo, repo, 4000000), 0u) << version;
  }
}

// A work tree whose top lies above the scanned folder (a repository may name any folder its work
// tree) lends the files below that folder alone; one below it lends all of its own.
TEST(LargestTrackedFile, CountsTheFilesBelowTheScannedFolderAlone) {
  lang::ScratchDirectory scratch;
  const std::string top = scratch.path() + "/top";
  const std::string line = "mkdir -p '" + top + "/scanned/deeper' '" + top + "/scan' '" +
                           scratch.path() + "/elsewhere' && cd '" + top +
                           "' && git init -q && head -c 5000000 /dev/urandom > outside && "
                           "head -c 3000000 /dev/urandom > scanned/inner && "
                           "head -c 2000000 /dev/urandom > scanned/deeper/file && git add . && "
                           "git -c user.name=t -c user.email=t@x commit -q -m files";
  ASSERT_EQ(std::system(line.c_str()), 0);
  const struct {
    std::string scanned;
    std::string largest;  // none: 0
  } cases[] = {{top, "outside"},
               {scratch.path(), "outside"},
               {top + "/scanned", "scanned/inner"},
               {top + "/scanned/deeper", "scanned/deeper/file"},
               {scratch.path() + "/elsewhere", ""},
               {top + "/scan", ""}};
  for (const auto& c : cases) {
    const uint64_t expected = c.largest.empty() ? 0 : space_of(top + "/" + c.largest);
    EXPECT_EQ(largest_tracked_file(top + "/.git/index", top, c.scanned, 1), expected) << c.scanned;
  }
}

}  // namespace
}  // namespace kestrun::common::project_context
