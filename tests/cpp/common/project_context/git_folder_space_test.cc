#include "common/project_context/git_folder_space.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "../../lang/scratch_directory.h"

namespace kestrun::common::project_context {
namespace {

uint64_t space_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

// A git folder holding a dense pack, a sparse file, a file with two names, and links to a file
// and a folder outside, each larger than all the rest.
TEST(GitFolderSpace, CountsWhatTheFolderOccupiesThroughNoLinkAndEachFileOnce) {
  lang::ScratchDirectory scratch;
  const std::string git = scratch.path() + "/git";
  const std::string line =
      "mkdir -p '" + git + "/objects/pack' '" + scratch.path() + "/outside' && cd '" + git +
      "' && head -c 3000000 /dev/urandom > objects/pack/p.pack && truncate -s 64M packed-refs && "
      "head -c 1000000 /dev/urandom > objects/one && ln objects/one objects/two && "
      "head -c 8000000 /dev/urandom > ../outside/big && ln -s ../outside/big linked-file && "
      "ln -s ../outside linked-folder";
  ASSERT_EQ(std::system(line.c_str()), 0);
  const uint64_t files = space_of(git + "/objects/pack/p.pack") + space_of(git + "/packed-refs") +
                         space_of(git + "/objects/one");
  const uint64_t folders = space_of(git + "/objects") + space_of(git + "/objects/pack");
  size_t entries_left = 100;
  const uint64_t space = git_folder_space(git, entries_left);
  EXPECT_GE(space, files + folders);
  EXPECT_LE(space, files + folders + (uint64_t{64} << 10));  // the links' own few blocks
  EXPECT_EQ(entries_left, 100u - 8u);  // objects, pack, p.pack, packed-refs, one, two, 2 links

  size_t none_left = 0;
  EXPECT_EQ(git_folder_space(git, none_left), 0u);
  size_t two_left = 2;
  EXPECT_LT(git_folder_space(git, two_left), files);
  EXPECT_EQ(two_left, 0u);
  size_t plenty = 100;
  EXPECT_EQ(git_folder_space(scratch.path() + "/missing", plenty), 0u);
}

}  // namespace
}  // namespace kestrun::common::project_context
