/*
 * Checks holes_up_to, which counts the unwritten (hole) bytes of a file, and HoleBudget, which
 * hands out that count from a shared allowance. make_file builds sparse files by writing a text
 * block at chosen offsets and then setting the size with ftruncate, so the byte ranges never
 * written are left for the file system to report as holes. A count must also leave the
 * descriptor's read position as it found it.
 */
#include "lang/file_holes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "lang/file_descriptor.h"
#include "scratch_directory.h"

namespace kestrun::lang {
namespace {

constexpr off_t kKiB = 1024;
constexpr off_t kMiB = 1 << 20;

// Writes `text` at each of `offsets`, then sets the file's size to `size`; opened for reading.
FileDescriptor make_file(const std::string& path, const std::string& text,
                         std::initializer_list<off_t> offsets, off_t size) {
  {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    EXPECT_GE(fd.get(), 0);
    for (const off_t offset : offsets) {
      EXPECT_EQ(::pwrite(fd.get(), text.data(), text.size(), offset),
                static_cast<ssize_t>(text.size()));
    }
    // Setting a size past the last write extends the file without writing to it, and that leaves
    // the trailing hole.
    EXPECT_EQ(::ftruncate(fd.get(), size), 0);
  }
  // The writing descriptor closes at the end of the inner block, before the file is reopened
  // read-only.
  return FileDescriptor(::open(path.c_str(), O_RDONLY));
}

TEST(FileHolesTest, CountsTheHolesTheFileSystemReports) {
  ScratchDirectory scratch;
  const std::string block(64 * kKiB, 'x');
  const struct {
    const char* name;
    std::string text;
    std::initializer_list<off_t> offsets;
    off_t size;
    uint64_t holes;
  } cases[] = {
      {"empty", "", {}, 0, 0},
      {"tiny", "x = 1\n", {0}, 6, 0},
      {"written whole", block, {0, 64 * kKiB}, 128 * kKiB, 0},
      {"a hole between data", block, {0, 96 * kKiB}, 160 * kKiB, 32 * kKiB},
      // As git's checkout writes a text file with a 1 MiB zero run.
      {"a zero run", block, {0, kMiB + 64 * kKiB}, kMiB + 128 * kKiB, kMiB},
      {"a line, then a hole", block, {0}, 9 * kMiB, 9 * kMiB - 64 * kKiB},
      {"all hole", "", {}, kMiB, kMiB},
      {"hole first", block, {4 * kMiB}, 4 * kMiB + 64 * kKiB, 4 * kMiB},
  };
  for (const auto& c : cases) {
    // In "a hole between data", for example, blocks cover 0–64 KiB and 96–160 KiB, which leaves 32
    // KiB never written.
    const FileDescriptor fd = make_file(scratch.path() + "/" + c.name, c.text, c.offsets, c.size);
    ASSERT_GE(fd.get(), 0);
    // With UINT64_MAX as the limit the count is expected to cover the whole file.
    EXPECT_EQ(holes_up_to(fd.get(), UINT64_MAX), c.holes) << c.name;
  }
}

TEST(FileHolesTest, ACountStopsOncePastTheMostAsked) {
  ScratchDirectory scratch;
  const FileDescriptor fd = make_file(scratch.path() + "/f", "line\n", {0}, off_t{1} << 40);
  ASSERT_GE(fd.get(), 0);
  // The file is 1 TiB with five bytes written. The test only asks that the result exceed the 1 MiB
  // limit, so the count may stop early instead of walking the whole file.
  EXPECT_GT(holes_up_to(fd.get(), kMiB), static_cast<uint64_t>(kMiB));
}

TEST(FileHolesTest, ABudgetTakesTheFilesWhoseHolesFitWhatIsLeft) {
  ScratchDirectory scratch;
  const std::string block(64 * kKiB, 'x');
  const auto holed = [&](const char* name, off_t holes) {
    return make_file(scratch.path() + "/" + name, block, {0}, 64 * kKiB + holes);
  };
  const FileDescriptor first = holed("first", kMiB);
  // The allowance is 2.5 MiB. Each take either subtracts the file's whole hole count, when it fits
  // what is left and any given cap, or returns nullopt and leaves the allowance unchanged.
  HoleBudget budget(2 * kMiB + 512 * kKiB);
  EXPECT_EQ(budget.take(first.get()), std::optional<uint64_t>(kMiB));
  // Past what is left: taken whole or not at all.
  EXPECT_EQ(budget.take(holed("past", 2 * kMiB).get()), std::nullopt);
  EXPECT_EQ(budget.take(holed("dense", 0).get()), std::optional<uint64_t>(0));
  // Within what is left, but not within the most asked of it.
  EXPECT_EQ(budget.take(holed("capped", kMiB).get(), 512 * kKiB), std::nullopt);
  EXPECT_EQ(budget.take(holed("fits", kMiB).get()), std::optional<uint64_t>(kMiB));
  // After the 1 MiB take only 512 KiB remain, so 516 KiB is refused and exactly 512 KiB is then
  // taken.
  EXPECT_EQ(budget.take(holed("last", 512 * kKiB + 4 * kKiB).get()), std::nullopt);
  EXPECT_EQ(budget.take(holed("exactly what is left", 512 * kKiB).get()),
            std::optional<uint64_t>(512 * kKiB));
}

TEST(FileHolesTest, KeepsTheReadPosition) {
  ScratchDirectory scratch;
  const FileDescriptor fd = make_file(scratch.path() + "/f", "abc", {0}, kMiB);
  ASSERT_EQ(::lseek(fd.get(), 1, SEEK_SET), 1);
  // The count may seek, but the position set to 1 above must be back in place, so the next read
  // returns 'b'.
  holes_up_to(fd.get(), UINT64_MAX);
  char next = 0;
  ASSERT_EQ(::read(fd.get(), &next, 1), 1);
  EXPECT_EQ(next, 'b');
}

}  // namespace
}  // namespace kestrun::lang
