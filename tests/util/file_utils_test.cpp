// File helpers: marker files, whole-file reads, and the root prefix of fixed paths.
#include "util/file_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_env.hpp"
#include "util/file_utils.hpp"

namespace fs = std::filesystem;
using chansweep::test::make_temp_dir;
using chansweep::test::write_file;

namespace {

// Runs the file helpers on regular files, links, directories and FIFOs made in temporary
// directories. The C readers return allocated text or NULL, and take turns either into a string
// and frees the memory, writing NULL as "(null)" so that failure stays distinct from an empty
// file. The C++ readers instead return a bool and fill in a text and a reason. Fixed paths depend
// on the CHANSWEEP_ROOT variable, which the whole process shares, so the test that changes it puts
// the prefix back.
std::string take(char *text) {
  std::string copy = text != nullptr ? text : "(null)";
  free(text);
  return copy;
}

}  // namespace

TEST(FileUtils, ExistsMeansReadableAndRegularFollowsLinks) {
  std::string dir = make_temp_dir("fs-exists");
  write_file(dir + "/marker", "");
  // The relative target is resolved from the link's own directory, not from the working directory.
  fs::create_symlink("marker", dir + "/link");
  EXPECT_EQ(FS_path_exists((dir + "/marker").c_str()), 1);
  EXPECT_EQ(FS_path_exists((dir + "/link").c_str()), 1);
  EXPECT_EQ(FS_path_exists((dir + "/missing").c_str()), 0);
  EXPECT_EQ(FS_is_regular_file((dir + "/marker").c_str()), 1);
  EXPECT_EQ(FS_is_regular_file((dir + "/link").c_str()), 1);
  EXPECT_EQ(FS_is_regular_file(dir.c_str()), 0);
  EXPECT_EQ(FS_is_regular_file((dir + "/missing").c_str()), 0);
  struct stat info;
  // FS_stat describes the file behind the link and FS_lstat the link itself, so one path gives
  // S_ISREG and then S_ISLNK.
  EXPECT_EQ(FS_stat((dir + "/link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(FS_lstat((dir + "/link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(FS_stat((dir + "/missing").c_str(), &info), -1);
  EXPECT_EQ(FS_lstat((dir + "/missing").c_str(), &info), -1);
}

TEST(FileUtils, AnUnreadableFileCountsAsAbsent) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  std::string path = make_temp_dir("fs-unreadable") + "/locked";
  write_file(path, "x");
  chmod(path.c_str(), 0);
  // The file is there, but FS_path_exists asks whether it can be read, and mode 0 denies that even
  // to its owner.
  EXPECT_EQ(FS_path_exists(path.c_str()), 0);
}

TEST(FileUtils, ReadsAtMostTheLimitAndStopsAtANulInside) {
  std::string dir = make_temp_dir("fs-read");
  write_file(dir + "/ten", "0123456789");
  write_file(dir + "/empty", "");
  // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
  // would end at "ab".
  write_file(dir + "/nul", std::string("ab\0cd", 5));
  EXPECT_EQ(take(FS_read_string((dir + "/ten").c_str(), 4)), "0123");
  EXPECT_EQ(take(FS_read_string((dir + "/ten").c_str(), 100)), "0123456789");
  // A limit of zero is a successful read of nothing, not a failure.
  EXPECT_EQ(take(FS_read_string((dir + "/ten").c_str(), 0)), "");
  EXPECT_EQ(take(FS_read_string((dir + "/empty").c_str(), 10)), "");
  EXPECT_EQ(take(FS_read_string((dir + "/nul").c_str(), 10)), "ab");
  EXPECT_EQ(take(FS_read_string((dir + "/missing").c_str(), 10)), "(null)");
  EXPECT_EQ(take(FS_read_string(dir.c_str(), 10)), "(null)");  // reading a directory fails
  // One more byte for the closing NUL would make the size wrap round to 0, so this limit has to
  // give NULL.
  EXPECT_EQ(take(FS_read_string((dir + "/ten").c_str(), SIZE_MAX)), "(null)");
}

TEST(FileUtils, UnlimitedReadsTakeOnlyRegularFilesWhole) {
  std::string dir = make_temp_dir("fs-unlimited");
  std::string big(200000, 'z');
  write_file(dir + "/big", big);
  fs::create_symlink("big", dir + "/link");
  EXPECT_EQ(take(FS_read_string_unlimited((dir + "/big").c_str())), big);
  // The link is refused although its target is a regular file, unlike in read_fixed_file below.
  EXPECT_EQ(take(FS_read_string_unlimited((dir + "/link").c_str())), "(null)");
  EXPECT_EQ(take(FS_read_string_unlimited(dir.c_str())), "(null)");
  EXPECT_EQ(take(FS_read_string_unlimited((dir + "/missing").c_str())), "(null)");
  FILE *file = FS_fopen((dir + "/big").c_str(), "r");
  ASSERT_NE(file, nullptr);
  fclose(file);
}

// A FIFO put in place of a marker or configuration file (they live in /tmp among others) has
// no writer: it exists, reads as empty, and neither test blocks the program.
TEST(FileUtils, AFifoCountsAsPresentAndReadsAsEmptyWithoutBlocking) {
  std::string path = make_temp_dir("fs-fifo") + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(FS_path_exists(path.c_str()), 1);
  // With no writer, a non-blocking open of a FIFO for reading succeeds and read returns 0, hence
  // the empty text. A plain open would wait here for a writer.
  EXPECT_EQ(take(FS_read_string(path.c_str(), 10)), "");
  EXPECT_EQ(FS_is_regular_file(path.c_str()), 0);
}

TEST(FileUtils, FixedPathsGoUnderTheRoot) {
  const char *saved = getenv("CHANSWEEP_ROOT");
  // Copied at once, because the setenv calls below may invalidate the pointer from getenv.
  std::string root = saved != nullptr ? saved : "";
  setenv("CHANSWEEP_ROOT", "/some/prefix//", 1);
  // Slashes at the end of the prefix are dropped, as the path brings its own.
  EXPECT_EQ(chansweep::root_path("/config/check_dvb_crc"), "/some/prefix/config/check_dvb_crc");
  setenv("CHANSWEEP_ROOT", "", 1);
  EXPECT_EQ(chansweep::root_path("/dev/i2c_0"), "/dev/i2c_0");
  unsetenv("CHANSWEEP_ROOT");
  EXPECT_EQ(chansweep::root_path("/tmp/pmt"), "/tmp/pmt");
  // Restores the prefix for later tests. If the variable was unset before, it is now empty, which
  // root_path treats alike.
  setenv("CHANSWEEP_ROOT", root.c_str(), 1);
  EXPECT_EQ(chansweep::root_path("/fconfig/x"), root + "/fconfig/x");
}

TEST(FileUtils, NamedFilesAreReadWholeWithinTheirLimitEvenFromAnEndlessSource) {
  const std::string dir = make_temp_dir("fs-named");
  write_file(dir + "/small", "0123456789");
  // 11 bytes, one over the limit used below, while the other file fills it exactly.
  write_file(dir + "/over", "01234567890");
  std::string text;
  std::string why;
  EXPECT_TRUE(chansweep::read_named_file(dir + "/small", 10, text, why));
  EXPECT_EQ(text, "0123456789");
  EXPECT_FALSE(chansweep::read_named_file(dir + "/over", 10, text, why));
  EXPECT_EQ(why, "is larger than 10 bytes");
  // The ten characters from the successful read are gone, so a caller cannot mistake old text for
  // the result of a failed one.
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(chansweep::read_named_file(dir, 10, text, why));
  EXPECT_EQ(why, "is a directory");

  // A pipe that never ends (a device such as /dev/zero behaves alike) is read up to the limit.
  {
    chansweep::test::EndlessFifo endless(dir + "/endless", 'x');
    EXPECT_FALSE(chansweep::read_named_file(dir + "/endless", 1 << 20, text, why));
  }
  // The limit of 1 << 20 is 1048576, the number given in the message.
  EXPECT_EQ(why, "is larger than 1048576 bytes");
}

TEST(FileUtils, FilesAtFixedPathsAreReadOnlyWhenRegularAndWithinTheirLimit) {
  const std::string dir = make_temp_dir("fs-fixed");
  write_file(dir + "/small", "0123456789");
  write_file(dir + "/over", "01234567890");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir + "/fifo").c_str(), (dir + "/link-to-fifo").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/small").c_str(), (dir + "/link-to-small").c_str()), 0);
  const struct {
    const char *name;
    bool read;
    const char *why;
  } cases[] = {
      {"small", true, ""},
      {"link-to-small", true, ""},  // read, not written: the link's target is what counts
      {"over", false, "is larger than 10 bytes"},
      {"fifo", false, "is not a regular file"},  // at once, without waiting for a writer
      {"link-to-fifo", false, "is not a regular file"},
      {"missing", false, "No such file or directory"},
  };
  for (const auto &c : cases) {
    // The old content must disappear in both outcomes: replaced on success, emptied on failure.
    std::string text = "stale";
    std::string why;
    EXPECT_EQ(chansweep::read_fixed_file(dir + "/" + c.name, 10, text, why), c.read) << c.name;
    EXPECT_EQ(text, c.read ? "0123456789" : "") << c.name;
    // The reason is compared only for the rows that fail.
    if (!c.read) {
      EXPECT_EQ(why, c.why) << c.name;
    }
  }
}
