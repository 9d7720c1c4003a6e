// What the status guard takes from a submodule's files without git: a configuration is read
// only where every line is plain, an index only where every entry is a file or a link.
#include "common/project_context/submodule_git_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../lang/scratch_directory.h"

namespace kestrun::common::project_context {
namespace {

TEST(SubmoduleGitFolder, AConfigurationIsReadOnlyWhereEveryLineIsPlain) {
  struct Case {
    const char* config;
    std::optional<std::string> worktree;  // none: left to git
    std::optional<std::string> excludes_file = std::nullopt;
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
      // The excludes setting, kept as written: git expands "~" and takes a relative path from
      // the top of the work tree, and the last one counts.
      {"[core]\n\texcludesFile = ~/ignore\n\tExcludesFile = my ignore\n", "", "my ignore"},
      {"[core]\n\texcludesFile =\n", "", ""},
      {"[core]\n\texcludesFile\n", std::nullopt},
      {"[core]\n\texcludesFile = \"x\"\n", std::nullopt},
      {"[core \"x\"]\n\texcludesFile = x\n", ""},
  };
  for (const Case& c : cases) {
    const std::optional<PlainConfig> settings = plain_config(c.config);
    EXPECT_EQ(settings.has_value(), c.worktree.has_value()) << c.config;
    if (!settings || !c.worktree) continue;
    EXPECT_EQ(settings->worktree, *c.worktree) << c.config;
    EXPECT_EQ(settings->excludes_file, c.excludes_file) << c.config;
  }
}

// An index entry as stored: its mode, the length its flags give, the bytes stored of its name
// (before the NUL that ends them) and, in version 4, the count of bytes dropped of the name
// before, one byte.
struct Entry {
  uint32_t mode = 0100644;
  uint16_t flags = 1;
  std::string stored = "a";
  uint8_t dropped = 0;
};

void put(std::string& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::string index_of(uint32_t version, const std::vector<Entry>& entries,
                     std::string extensions = "") {
  std::string index = "DIRC";
  put(index, version, 4);
  put(index, static_cast<uint32_t>(entries.size()), 4);
  for (const Entry& entry : entries) {
    const size_t start = index.size();
    index.append(24, '\0');
    put(index, entry.mode, 4);
    index.append(12 + 20, '\0');
    put(index, entry.flags, 2);
    if (entry.flags & 0x4000) index.append(2, '\0');
    if (version == 4) index.push_back(static_cast<char>(entry.dropped));
    index += entry.stored;
    if (version == 4) {
      index.push_back('\0');
    } else {
      index.append(8 - (index.size() - start) % 8, '\0');
    }
  }
  return index + extensions + std::string(20, '\0');
}

// An index of `version` with entries of the given modes, each with a short name and the flags
// `flags`.
std::string index_of(uint32_t version, std::initializer_list<uint32_t> modes, uint16_t flags = 1,
                     std::string extensions = "") {
  std::vector<Entry> entries;
  for (const uint32_t mode : modes) {
    entries.push_back({.mode = mode, .flags = flags, .dropped = 1});  // all of the name before
  }
  return index_of(version, entries, std::move(extensions));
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

TEST(SubmoduleGitFolder, AnIndexIsReadOnlyWhereItsNamesEndWhereGitEndsThem) {
  const std::string long_name(0x1005, 'n');
  struct Case {
    const char* what;
    std::string index;
    bool files_alone;
  };
  const Case cases[] = {
      {"names sharing their start",
       index_of(4, {{.flags = 3, .stored = "a/b"},
                    {.flags = 3, .stored = "c", .dropped = 1},
                    {.flags = 1, .stored = "d", .dropped = 3}}),
       true},
      {"the first name's count ignored", index_of(4, {{.dropped = 9}}), true},
      {"a long name ends at its NUL, v4",
       index_of(4, {{.flags = 0xfff, .stored = long_name}, {.flags = 0xfff, .dropped = 7}}), true},
      {"a long name ends at its NUL, v2", index_of(2, {{.flags = 0xfff, .stored = long_name}, {}}),
       true},
      {"a NUL inside the name, v4", index_of(4, {{.flags = 3, .stored = std::string("a\0b", 3)}}),
       false},
      {"a NUL inside the name, v2", index_of(2, {{.flags = 3, .stored = std::string("a\0b", 3)}}),
       false},
      {"flags shorter than the name, v4", index_of(4, {{.flags = 1, .stored = "ab"}}), false},
      {"flags shorter than the name, v2", index_of(2, {{.flags = 1, .stored = "ab"}}), false},
      {"flags longer than the name", index_of(4, {{.flags = 2, .stored = "a"}}), false},
      {"more dropped than the name before", index_of(4, {{}, {.dropped = 2}}), false},
      {"less kept than the flags give",
       index_of(4, {{.flags = 2, .stored = "ab"}, {.flags = 1, .stored = "", .dropped = 0}}),
       false},
      // Git's reading of a count this long overflows and takes the name from the count itself.
      {"a count git cannot read",
       index_of(4, {{.stored = std::string(9, '\xff') + "\x7f"
                                                        "a",
                     .dropped = 0xff}}),
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index_records_files_alone(c.index), c.files_alone) << c.what;
  }
}

// A submodule folder `sub` whose ".git" names the git folder `g` beside it, with a plain
// configuration and an index of files alone, in a scratch folder of its own.
class SubmoduleLayout {
 public:
  SubmoduleLayout() {
    std::filesystem::create_directories(git_dir());
    std::filesystem::create_directories(scratch_.path() + "/sub");
    write(scratch_.path() + "/sub/.git", "gitdir: ../g\n");
    write(git_dir() + "/config", "[core]\n\tbare = false\n");
    write(git_dir() + "/index", index_of(2, {0100644}));
  }

  // Moves the git folder's `name` aside to "kept" (an empty file where it has none) and puts a
  // link to `target` in its place; "@" in `target` stands for the path of "kept".
  std::string link(const std::string& name, std::string target) {
    const std::string file = git_dir() + "/" + name;
    const std::string kept = git_dir() + "/kept";
    write(kept, "");
    if (std::filesystem::exists(file)) std::filesystem::rename(file, kept);
    if (const size_t at = target.find('@'); at != std::string::npos) target.replace(at, 1, kept);
    std::filesystem::create_symlink(target, file);
    return target;
  }

  // Read from the scratch folder, where a link through this process's own folder finds the
  // same layout, while git, run in the submodule, would find another.
  bool read_plain() const {
    const std::filesystem::path started_in = std::filesystem::current_path();
    std::filesystem::current_path(scratch_.path());
    size_t bytes_left = size_t{1} << 20;
    const bool plain = read_plain_submodule(scratch_.path() + "/sub", bytes_left).has_value() &&
                       plain_index_records_files_alone(git_dir(), bytes_left);
    std::filesystem::current_path(started_in);
    return plain;
  }

 private:
  static void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string git_dir() const { return scratch_.path() + "/g"; }

  lang::ScratchDirectory scratch_;
};

TEST(SubmoduleGitFolder, AFileOfTheGitFolderIsReadOnlyWhereEveryProcessFindsTheSameFile) {
  EXPECT_TRUE(SubmoduleLayout().read_plain());
  struct Case {
    const char* name;
    const char* target;
    bool plain;
  };
  // Every process finds the same file through a plain link; through /proc each finds its own.
  const Case cases[] = {
      {"config", "kept", true},
      {"config", "@", true},
      {"config", "/proc/self/cwd/g/kept", false},
      {"config", "/proc/thread-self/cwd/g/kept", false},
      {"config", "/proc/self/root@", false},
      {"config", "/dev/fd/0", false},
      {"config", "/dev/stdin", false},
      {"config", "/proc/self/environ", false},
      {"config", "missing", false},
      {"config", "config", false},  // a loop
      {"index", "kept", true},
      {"index", "@", true},
      {"index", "/proc/self/cwd/g/kept", false},
      {"index", "/proc/self/root@", false},
      {"index", "/dev/stdin", false},
      {"index", "missing", false},
      {"commondir", "kept", false},  // another folder's settings, however reached
  };
  for (const Case& c : cases) {
    SubmoduleLayout layout;
    const std::string target = layout.link(c.name, c.target);
    EXPECT_EQ(layout.read_plain(), c.plain) << c.name << " -> " << target;
  }
}

}  // namespace
}  // namespace kestrun::common::project_context
