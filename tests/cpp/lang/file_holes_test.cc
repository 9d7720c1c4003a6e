#include "lang/file_holes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "lang/file_descriptor.h"
#include "scratch_directory.h"

namespace kestrun::lang {
namespace {

constexpr off_t kMiB = 1 << 20;

// Writes `text` at each of `offsets`, then sets the file's size to `size`.
void make_file(const std::string& path, const std::string& text,
               std::initializer_list<off_t> offsets, off_t size) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  ASSERT_GE(fd.get(), 0);
  for (const off_t offset : offsets) {
    ASSERT_EQ(::pwrite(fd.get(), text.data(), text.size(), offset),
              static_cast<ssize_t>(text.size()));
  }
  ASSERT_EQ(::ftruncate(fd.get(), size), 0);
}

TEST(FileHolesTest, AFileClaimsMoreThanItHoldsOnlyPastSixteenTimesItsData) {
  ScratchDirectory scratch;
  constexpr off_t kKiB = 1024;
  const std::string block(64 * kKiB, 'x');
  const struct {
    const char* name;
    std::string text;
    std::initializer_list<off_t> offsets;
    off_t size;
    Holes holes;
  } cases[] = {
      {"empty", "", {}, 0, Holes::kNone},
      {"tiny", "x = 1\n", {0}, 6, Holes::kNone},
      {"written whole", block, {0, 64 * kKiB}, 128 * kKiB, Holes::kNone},
      // As checkouts leave them where zero runs become holes: 32 KiB of holes in 175,616 bytes,
      // and a 1 MiB zero run between 128 KiB of data.
      {"a few holes", block, {0, 96 * kKiB, 111 * kKiB}, 175616, Holes::kWithinBound},
      {"a zero run eight times the data",
       block,
       {0, kMiB + 64 * kKiB},
       kMiB + 128 * kKiB,
       Holes::kWithinBound},
      {"holes fifteen times the data", block, {0}, kMiB, Holes::kWithinBound},
      {"holes seventeen times the data", block, {0}, kMiB + 128 * kKiB, Holes::kPastBound},
      {"a line, then a hole", "line of text\n", {0}, 9 * kMiB, Holes::kPastBound},
      {"all hole", "", {}, kMiB, Holes::kPastBound},
      {"hole between data", block, {0, 4 * kMiB}, 4 * kMiB + 64 * kKiB, Holes::kPastBound},
      {"hole first", block, {4 * kMiB}, 4 * kMiB + 64 * kKiB, Holes::kPastBound},
  };
  for (const auto& c : cases) {
    const std::string path = scratch.path() + "/" + c.name;
    make_file(path, c.text, c.offsets, c.size);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY));
    ASSERT_GE(fd.get(), 0);
    EXPECT_EQ(holes_of(fd.get()), c.holes) << c.name;
  }
}

TEST(FileHolesTest, KeepsTheReadPosition) {
  ScratchDirectory scratch;
  const std::string path = scratch.path() + "/f";
  make_file(path, "abc", {0}, kMiB);
  FileDescriptor fd(::open(path.c_str(), O_RDONLY));
  ASSERT_EQ(::lseek(fd.get(), 1, SEEK_SET), 1);
  EXPECT_TRUE(claims_more_than_it_holds(fd.get()));
  char next = 0;
  ASSERT_EQ(::read(fd.get(), &next, 1), 1);
  EXPECT_EQ(next, 'b');
}

}  // namespace
}  // namespace kestrun::lang
