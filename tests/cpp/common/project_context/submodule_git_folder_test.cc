// What the status guard takes from a submodule's files without git: a configuration is read
// only where every line is plain, an index only where every entry is a file or a link.
#include "common/project_context/submodule_git_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace kestrun::common::project_context {
namespace {

TEST(SubmoduleGitFolder, AConfigurationIsReadOnlyWhereEveryLineIsPlain) {
  struct Case {
    const char* config;
    std::optional<std::string> worktree;  // none: left to git
  };
  const Case cases[] = {
      // As `git submodule add` writes it.
      {"[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n"
       "\tlogallrefupdates = true\n\tworktree = ../../../lib/a b\n[remote \"origin\"]\n"
       "\turl = https://example.invalid/a.git\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
       "[branch \"main\"]\n\tremote = origin\n\tmerge = refs/heads/main\n",
       "../../../lib/a b"},
      {"# made by hand\n[Core]\n  WorkTree=../x\n; no more\n[user]\n\tname\n", "../x"},
      {"[core]\n\tbare = false\n", ""},
      {"", ""},
      {"[core]\n\tbare = true\n", std::nullopt},
      {"[core]\n\tbare\n", std::nullopt},
      {"[core]\n\tworktree =\n", std::nullopt},
      {"[core]\n\tworktree = \"../x\"\n", std::nullopt},
      {"[core]\n\tworktree = ../x # or y\n", std::nullopt},
      {"[core]\n\tworktree = ../x\\\ny\n", std::nullopt},
      {"[core]\n\tworktree = ../x\ty\n", std::nullopt},
      {"[core]\r\n\tworktree = ../x\r\n", std::nullopt},
      {"[core] worktree = ../x\n", std::nullopt},
      {"worktree = ../x\n[core]\n", std::nullopt},
      {"[core]\n\twork tree = ../x\n", std::nullopt},
      {"[remote \"a\\\"b\"]\n\turl = x\n", std::nullopt},
      {"[filter \"lfs\"]\n\tclean = x\n", std::nullopt},
      {"[Filter \"lfs\"]\n\tclean = x\n", std::nullopt},
      {"[filter.lfs]\n\tclean = x\n", std::nullopt},
      {"[filter]\n\tx = y\n", std::nullopt},
      {"[include]\n\tpath = more\n", std::nullopt},
      {"[IncludeIf \"gitdir:/x/\"]\n\tpath = more\n", std::nullopt},
      {"[extensions]\n\tworktreeConfig = true\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain_config_worktree(c.config), c.worktree) << c.config;
  }
}

// An index of `version` with entries of the given modes, each with a short name and the flags
// `flags`.
std::string index_of(uint32_t version, std::initializer_list<uint32_t> modes, uint16_t flags = 1,
                     std::string extensions = "") {
  auto put = [](std::string& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
  };
  std::string index = "DIRC";
  put(index, version, 4);
  put(index, static_cast<uint32_t>(modes.size()), 4);
  for (const uint32_t mode : modes) {
    const size_t start = index.size();
    index.append(24, '\0');
    put(index, mode, 4);
    index.append(12 + 20, '\0');
    put(index, flags, 2);
    if (flags & 0x4000) index.append(2, '\0');
    if (version == 4) index.push_back('\0');  // nothing kept of the name before
    index.push_back('a');
    if (version == 4) {
      index.push_back('\0');
    } else {
      index.append(8 - (index.size() - start) % 8, '\0');
    }
  }
  return index + extensions + std::string(20, '\0');
}

TEST(SubmoduleGitFolder, AnIndexIsReadOnlyWhereEveryEntryIsAFileOrALink) {
  for (const uint32_t version : {2u, 3u, 4u}) {
    EXPECT_TRUE(index_records_files_alone(index_of(version, {0100644, 0120000, 0100755})))
        << version;
    EXPECT_FALSE(index_records_files_alone(index_of(version, {0100644, 0160000}))) << version;
    EXPECT_FALSE(index_records_files_alone(index_of(version, {040000}))) << version;
    const std::string cut = index_of(version, {0100644, 0100644});
    EXPECT_FALSE(index_records_files_alone(cut.substr(0, cut.size() - 30))) << version;
  }
  // The extended flags take two bytes more, from version 3 on.
  EXPECT_TRUE(index_records_files_alone(index_of(3, {0100644, 0100644}, 0x4001)));
  EXPECT_FALSE(index_records_files_alone(index_of(2, {0100644}, 0x4001)));
  EXPECT_FALSE(index_records_files_alone(index_of(5, {0100644})));
  EXPECT_TRUE(index_records_files_alone(index_of(2, {0100644}, 1, "TREE" + std::string(4, '\0'))));
  for (const char* shared : {"link", "sdir"}) {
    EXPECT_FALSE(
        index_records_files_alone(index_of(2, {0100644}, 1, shared + std::string(4, '\0'))));
  }
  EXPECT_FALSE(index_records_files_alone(std::string(64, '\0')));
}

TEST(SubmoduleGitFolder, AnIndexGitMayReadThroughItsEndOfEntriesIsLeftToGit) {
  const std::string end_of_entries = "EOIE" + std::string(3, '\0') + '\x18' + std::string(24, '\0');
  EXPECT_FALSE(index_records_files_alone(index_of(2, {0100644}, 1, end_of_entries)));
  // Found by its place alone, even as the tail of an extension git skips.
  const std::string skipped = "ZZZZ" + std::string(3, '\0') + '\x20' + end_of_entries;
  EXPECT_FALSE(index_records_files_alone(index_of(2, {0100644}, 1, skipped)));
  const std::string tree = "TREE" + std::string(4, '\0');
  EXPECT_TRUE(index_records_files_alone(index_of(2, {0100644}, 1, skipped + tree)));
}

}  // namespace
}  // namespace kestrun::common::project_context
