#include "lang/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "lang/errors.h"
#include "scratch_directory.h"

namespace kestrun::lang {
namespace {

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ + "/file.py") << "x = 1\n";
    std::ofstream(dir_ + "/\xff.py") << "y = 2\n";  // a name with no UTF-8 form
    std::filesystem::create_directory(dir_ + "/folder.py");
    ASSERT_EQ(::mkfifo((dir_ + "/pipe.py").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir_ + "/file.py", dir_ + "/to_file.py");
    std::filesystem::create_symlink(dir_ + "/pipe.py", dir_ + "/to_pipe.py");
  }
  ScratchDirectory scratch_;
  const std::string dir_ = scratch_.path();
};

TEST_F(RegularFileTest, ReadsRegularFilesThroughLinksAndEscapedNames) {
  EXPECT_EQ(read_regular_file(dir_ + "/file.py"), "x = 1\n");
  EXPECT_EQ(read_regular_file(dir_ + "/to_file.py"), "x = 1\n");
  EXPECT_EQ(read_regular_file(dir_ + "/\xED\xB3\xBF.py"), "y = 2\n");  // "\udcff.py"
}

// Nothing but a regular file is opened: a FIFO without a writer would block the open.
TEST_F(RegularFileTest, RefusesEverythingElseWithoutBlocking) {
  const struct {
    const char* name;
    int error_number;
    const char* text;
  } cases[] = {
      {"/pipe.py", ENXIO, "No such device or address"},
      {"/to_pipe.py", ENXIO, "No such device or address"},
      {"/folder.py", EISDIR, "Is a directory"},
      {"/missing.py", ENOENT, "No such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string path = dir_ + c.name;
    try {
      read_regular_file(path);
      ADD_FAILURE() << "no error for " << c.name;
    } catch (const OsError& e) {
      EXPECT_EQ(e.error_number(), c.error_number) << c.name;
      EXPECT_EQ(std::string(e.what()), "[Errno " + std::to_string(c.error_number) + "] " +
                                           c.text + ": '" + path + "'");
    }
  }
}

// A FIFO would block the open for writing until a reader came; a directory refuses as open does.
TEST_F(RegularFileTest, WritesOnlyRegularFiles) {
  for (const auto& [name, error_number] :
       {std::pair{"/pipe.py", ENXIO}, {"/to_pipe.py", ENXIO}, {"/folder.py", EISDIR}}) {
    try {
      write_regular_file(dir_ + name, "new");
      ADD_FAILURE() << "no error for " << name;
    } catch (const OsError& e) {
      EXPECT_EQ(e.error_number(), error_number) << name;
    }
  }
  EXPECT_TRUE(std::filesystem::is_fifo(dir_ + "/pipe.py"));
  write_regular_file(dir_ + "/to_file.py", "z = 3\n");
  EXPECT_EQ(read_regular_file(dir_ + "/file.py"), "z = 3\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/to_file.py"));
  write_regular_file(dir_ + "/new.py", "");
  EXPECT_EQ(read_regular_file(dir_ + "/new.py"), "");
}

// A file's size is what reading it would take, whatever it holds on disk: one over the bound is
// refused before a byte is read, and one whose reading passes the bound (it grew, or its size
// said nothing, as a /proc file's) is refused as well.
TEST_F(RegularFileTest, BoundedReadRefusesFilesLargerThanTheBound) {
  std::ofstream(dir_ + "/sparse.json").close();
  ASSERT_EQ(::truncate((dir_ + "/sparse.json").c_str(), off_t{3} << 30), 0);
  const struct {
    std::string path;
    size_t max_size;
    bool refused;
  } cases[] = {
      {dir_ + "/file.py", 6, false},  // exactly the bound
      {dir_ + "/file.py", 5, true},
      {dir_ + "/to_file.py", 100, false},
      {dir_ + "/sparse.json", size_t{16} << 20, true},
      {"/proc/self/status", 16, true},  // its size is 0
  };
  for (const auto& c : cases) {
    try {
      const std::string content = read_regular_file(c.path, c.max_size);
      EXPECT_FALSE(c.refused) << c.path;
      EXPECT_EQ(content, read_regular_file(c.path)) << c.path;
    } catch (const OsError& e) {
      EXPECT_TRUE(c.refused) << c.path;
      EXPECT_EQ(std::string(e.what()), "[Errno 27] File too large: '" + c.path + "'");
    }
  }
}

// A descriptor opened before its file grew past the bound: the read stops there, whatever size
// its caller saw.
TEST_F(RegularFileTest, BoundedReadToEndRefusesAFileThatGrewPastTheBound) {
  std::ofstream(dir_ + "/grown.txt") << std::string(100000, 'a');
  EXPECT_EQ(read_to_end(open_regular_file(dir_ + "/grown.txt"), "grown.txt", 10, 100000).size(),
            100000u);
  try {
    read_to_end(open_regular_file(dir_ + "/grown.txt"), "grown.txt", 10, 99999);
    ADD_FAILURE() << "read past the bound";
  } catch (const OsError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 27] File too large: 'grown.txt'");
  }
}

// The pieces are the whole file, in order, however many buffers it takes.
TEST_F(RegularFileTest, ReadsInPiecesEverythingFromThePosition) {
  const std::string text = std::string(200000, 'a') + "end";
  std::ofstream(dir_ + "/long.txt") << text;
  FileDescriptor fd = open_regular_file(dir_ + "/long.txt");
  ASSERT_EQ(::lseek(fd.get(), 3, SEEK_SET), 3);
  std::string gathered;
  int pieces = 0;
  read_in_pieces(std::move(fd), dir_ + "/long.txt", [&](std::string_view piece) {
    gathered += piece;
    ++pieces;
  });
  EXPECT_EQ(gathered, text.substr(3));
  EXPECT_GT(pieces, 1);
}

}  // namespace
}  // namespace kestrun::lang
