#include "lang/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace kestrun::lang
