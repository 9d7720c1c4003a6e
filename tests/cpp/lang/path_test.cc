/*
 * Checks pure path text handling as pathlib gives it, and file-system helpers run inside a scratch
 * directory. The writes go through temporary names and are all or nothing. The file-system cases
 * also cover OsError text on failure, directory creation, link tests on the entry itself, folder
 * containment decided by identity, and a recursive listing that does not follow links.
 */
#include "lang/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "lang/errors.h"
#include "scratch_directory.h"

namespace kestrun::lang::path {
namespace {

TEST(PurePath, TextsAsPathlibGivesThem) {
  struct Case {
    const char* text;
    const char* normalized;
    const char* name;
    const char* stem;
    const char* suffix;
    const char* parent;
    std::vector<std::string> parts;
  };
  // Empty text normalises to ".", and repeated slashes and "." parts collapse. Exactly two leading
  // slashes are kept, while three or more become one. ".." is not folded away. The suffix is only
  // the last extension, and neither a leading dot nor a trailing dot makes one.
  const Case cases[] = {
      {"", ".", "", "", "", ".", {}},
      {"a//b/./c.tar.gz/",
       "a/b/c.tar.gz",
       "c.tar.gz",
       "c.tar",
       ".gz",
       "a/b",
       {"a", "b", "c.tar.gz"}},
      {"//srv/x", "//srv/x", "x", "x", "", "//srv", {"//", "srv", "x"}},
      {"///srv/.bashrc", "/srv/.bashrc", ".bashrc", ".bashrc", "", "/srv", {"/", "srv", ".bashrc"}},
      {"./../é.", "../é.", "é.", "é.", "", "..", {"..", "é."}},
      {"/", "/", "", "", "", "/", {"/"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize(c.text), c.normalized) << c.text;
    EXPECT_EQ(name(c.text), c.name) << c.text;
    EXPECT_EQ(stem(c.text), c.stem) << c.text;
    EXPECT_EQ(suffix(c.text), c.suffix) << c.text;
    EXPECT_EQ(parent(c.text), c.parent) << c.text;
    EXPECT_EQ(parts(c.text), c.parts) << c.text;
  }
}

TEST(PurePath, RelativeToRefusesPathsOutsideTheBase) {
  // A trailing slash on the base is ignored, and a path taken relative to itself gives ".".
  EXPECT_EQ(relative_to("/x/y/z", "/x/"), "y/z");
  EXPECT_EQ(relative_to("a/b", "a/b"), ".");
  try {
    relative_to("it's/c", "a");
    FAIL() << "no error";
  } catch (const PyError& e) {
    EXPECT_EQ(e.kind(), PyErrorKind::ValueError);
    // Each path is quoted as its repr, so text holding a single quote goes in double quotes.
    EXPECT_STREQ(e.what(), R"("it's/c" is not in the subpath of 'a')");
  }
}

class FileSystemTest : public ::testing::Test {
 protected:
  ScratchDirectory scratch_;
  // This member is initialised after scratch_ because members are built in declaration order;
  // putting it first would read the path of a directory not yet made.
  const std::string dir_ = scratch_.path();
};

TEST_F(FileSystemTest, WriteThenReadKeepsEveryByte) {
  const std::string file = dir_ + "/out ü.bin";
  write_file(file, "old");
  // The explicit length keeps the NUL byte in the content.
  const std::string content("a\0b\xff\n", 5);
  write_file(file, content);
  EXPECT_EQ(read_file(file), content);
  // Only the file remains, so the overwrite left no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(FileSystemTest, ContentInPiecesIsWrittenWholeOrNotAtAll) {
  const std::string file = dir_ + "/records.jsonl";
  write_file(file, [](const ContentWriter& write) {
    write("{}\n");
    write("");
    write("[]");
  });
  EXPECT_EQ(read_file(file), "{}\n[]");
  const auto failing = [](const ContentWriter& write) {
    write("half");
    throw PyError(PyErrorKind::RecursionError, "maximum recursion depth exceeded");
  };
  // When the writer throws, the earlier content stays, and the single entry left shows the
  // half-written temporary file was removed.
  EXPECT_THROW(write_file(file, failing), PyError);
  EXPECT_EQ(read_file(file), "{}\n[]");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(FileSystemTest, MissingFileRaisesTheInterpretersError) {
  const std::string missing = dir_ + "/it's missing.txt";
  try {
    read_file(missing);
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_EQ(e.filename(), missing);
    // The file name is in double quotes here because it contains a single quote.
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: \"" + missing + "\"");
  }
  EXPECT_THROW(write_file(dir_ + "/no/such/dir.txt", "x"), OsError);
}

TEST_F(FileSystemTest, MakeDirsCreatesParentsAndAcceptsExisting) {
  // Doubled and trailing slashes are accepted, and a second call on an existing directory does not
  // raise.
  make_dirs(dir_ + "/a/b//c/");
  make_dirs(dir_ + "/a/b");
  EXPECT_TRUE(is_dir(dir_ + "/a/b/c"));
  write_file(dir_ + "/f", "");
  // A regular file in the way does raise.
  EXPECT_THROW(make_dirs(dir_ + "/f"), OsError);
}

TEST_F(FileSystemTest, IsLinkTellsTheEntryItselfWhereverItLeads) {
  make_dirs(dir_ + "/d");
  std::filesystem::create_directory_symlink(dir_ + "/d", dir_ + "/to_folder");
  std::filesystem::create_symlink(dir_ + "/missing", dir_ + "/dangling");
  EXPECT_TRUE(is_link(dir_ + "/to_folder"));
  EXPECT_TRUE(is_link(dir_ + "/dangling"));
  EXPECT_FALSE(is_link(dir_ + "/d"));
  EXPECT_FALSE(is_link(dir_ + "/missing"));
  EXPECT_FALSE(is_link(dir_ + "/to_folder/"));  // the slash names the folder it leads to
}

// The folder's identity decides, whatever name reaches it; the text of the path does not.
TEST_F(FileSystemTest, IsWithinFolderComparesFoldersNotTheirNames) {
  make_dirs(dir_ + "/real/sub");
  make_dirs(dir_ + "/realm");
  std::filesystem::create_directory_symlink(dir_ + "/real", dir_ + "/other_name");
  // A folder reached through a symlink counts as the same folder, and ".." in the folder text is
  // resolved. A child that does not exist yet still lies within its parent, but a shared name
  // prefix such as realm does not. A missing folder contains nothing.
  const struct {
    std::string resolved, folder;
    bool within;
  } cases[] = {
      {dir_ + "/real/sub", dir_ + "/other_name", true},
      {dir_ + "/real", dir_ + "/other_name/sub/..", true},
      {dir_ + "/real/sub/not_yet", dir_ + "/real", true},
      {dir_ + "/realm", dir_ + "/real", false},
      {dir_ + "/real", dir_ + "/real/sub", false},
      {dir_ + "/real", dir_ + "/missing", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_within_folder(c.resolved, c.folder), c.within) << c.resolved << " in " << c.folder;
  }
}

TEST_F(FileSystemTest, EntriesAreTakenAsThemselves) {
  make_dirs(dir_ + "/d");
  write_file(dir_ + "/f", "kept");
  std::filesystem::create_symlink(dir_ + "/f", dir_ + "/to_file");
  EXPECT_TRUE(is_regular_entry(dir_ + "/f"));
  // A link to a regular file is not itself a regular entry.
  EXPECT_FALSE(is_regular_entry(dir_ + "/to_file"));
  EXPECT_FALSE(is_regular_entry(dir_ + "/d"));
  EXPECT_FALSE(is_regular_entry(dir_ + "/missing"));
  remove_entry(dir_ + "/to_file");
  EXPECT_FALSE(is_link(dir_ + "/to_file"));
  // Removing the link deletes only the link; its target keeps its content.
  EXPECT_EQ(read_file(dir_ + "/f"), "kept");
  // A directory is refused.
  EXPECT_THROW(remove_entry(dir_ + "/d"), OsError);
}

TEST(TemporaryName, OnlyTheNamesWriteFileGives) {
  // Accepted names are ".tmp-" followed only by decimal digits, at least one; the uint64 maximum
  // still qualifies.
  for (const char* name : {".tmp-0", ".tmp-18446744073709551615"})
    EXPECT_TRUE(is_temporary_name(name));
  for (const char* name : {".tmp-", ".tmp-12a", "tmp-12", ".tmp-1/x", "a.tmp-1"}) {
    EXPECT_FALSE(is_temporary_name(name)) << name;
  }
}

TEST_F(FileSystemTest, RglobListsEverythingOnceWithoutEnteringLinks) {
  make_dirs(dir_ + "/d/e");
  write_file(dir_ + "/d/e/f.py", "");
  write_file(dir_ + "/top.txt", "");
  std::filesystem::create_directory_symlink(dir_ + "/d", dir_ + "/link");
  // The link is listed as an entry but not entered, so nothing beneath link/ appears; sorting
  // makes the check independent of listing order.
  std::vector<std::string> entries = rglob_entries(dir_);
  std::sort(entries.begin(), entries.end());
  const std::vector<std::string> expected = {dir_ + "/d", dir_ + "/d/e", dir_ + "/d/e/f.py",
                                             dir_ + "/link", dir_ + "/top.txt"};
  EXPECT_EQ(entries, expected);
  std::vector<std::string> files = rglob_files(dir_);
  std::sort(files.begin(), files.end());
  // rglob_files keeps regular files only, dropping the directories and the link.
  EXPECT_EQ(files, (std::vector<std::string>{dir_ + "/d/e/f.py", dir_ + "/top.txt"}));
}

}  // namespace
}  // namespace kestrun::lang::path
