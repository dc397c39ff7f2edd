// Properties sets: the file format, lookups, growth, index, copies, comparison, saving and dumps.
#include "util/properties.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/test_env.hpp"

namespace fs = std::filesystem;
using chansweep::test::make_temp_dir;
using chansweep::test::read_file;
using chansweep::test::write_file;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Takes properties sets from text to entries and back: parsing, lookup, setting, indexing,
// copying, and loading from and saving to files. Many tests build a set with from_text, flatten it
// with entries_of into ordered pairs and compare the whole list, so a wrong order, a duplicate or
// a lost entry shows up together. SetPtr frees the sets it holds when a test ends. The file tests
// work in directories from make_temp_dir, and the save tests check both the written bytes and the
// reloaded entries.
Entries entries_of(const properties *set) {
  Entries entries;
  for (int i = 0; i < set->count; i++) entries.emplace_back(set->keys[i], set->values[i]);
  return entries;
}

// Lets unique_ptr release a set through properties_free. unique_ptr does not call its deleter for
// a null pointer, so the results of failed loads can be held in a SetPtr too.
struct SetDeleter {
  void operator()(properties *set) const { properties_free(set); }
};
using SetPtr = std::unique_ptr<properties, SetDeleter>;

// The set starts empty and without an index, so lookups on it take the path that works without
// one; tests that need an index create their own set.
SetPtr from_text(const char *text) {
  SetPtr set(properties_create_empty());
  properties_build_from_buffer(set.get(), text);
  return set;
}

}  // namespace

TEST(PropertiesFormat, KeepsFirstPositionsLastValuesAndSkipsCommentsAndBrokenLines) {
  // a=1 opens position 0, the comment is skipped, and the c line splits at its first '=' so the
  // value keeps "x = y". The d line has no '=' and "= e" has no key, so both are dropped; the last
  // line then overwrites position 0 without moving it.
  SetPtr set = from_text("a=1\n# b = 2\n  c =  x = y  \nd\n= e\na = 3\n");
  EXPECT_EQ(entries_of(set.get()), (Entries{{"a", "3"}, {"c", "x = y"}}));
}

TEST(PropertiesFormat, LineRules) {
  struct Case {
    const char *text;
    Entries expected;
  } cases[] = {
      {"last=line", {{"last", "line"}}},                            // no final line end
      {"key =\n", {{"key", ""}}},                                   // empty value allowed
      {"a = 1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},                // CR-LF
      {"Key=1\nkey=2\n", {{"Key", "1"}, {"key", "2"}}},              // case-sensitive
      {"url = a#b\n #c=d\n", {{"url", "a#b"}}},                      // '#' only starts a comment
      {"\n\n   \n\t\n", {}},                                          // blank lines
      {"k = \"q\\\"\n", {{"k", "\"q\\\""}}},                         // no quotes or escapes
      {"a b = c d\n", {{"a b", "c d"}}},                             // inner blanks stay
  };
  // Each text gets a fresh set, so no case sees entries of another, and the text is printed on
  // failure to tell which rule broke.
  for (const Case &c : cases) {
    SetPtr set = from_text(c.text);
    EXPECT_EQ(entries_of(set.get()), c.expected) << c.text;
  }
}

TEST(PropertiesGet, NumbersAreReadLikeStrtolAndDefaultsOnlyForAbsentKeys) {
  SetPtr set = from_text("empty =\nhex = 0x10\nmixed =  12abc\nneg = -7\nhuge = 99999999999\n"
                         "ll = 9000000000\nd = 2.5\n");
  // A key that is present does not fall back to the default: an empty value has no digits and
  // gives 0, and 0x10 is read in base 10, so reading stops at the x with 0.
  EXPECT_EQ(properties_get_int(set.get(), "empty", 42), 0);
  EXPECT_EQ(properties_get_int(set.get(), "hex", 42), 0);
  EXPECT_EQ(properties_get_int(set.get(), "mixed", 42), 12);
  EXPECT_EQ(properties_get_int(set.get(), "neg", 42), -7);
  // 99999999999 does not fit an int and must be clamped; merely keeping its low 32 bits would give
  // 1215752191.
  EXPECT_EQ(properties_get_int(set.get(), "huge", 42), INT_MAX);
  EXPECT_EQ(properties_get_int(set.get(), "absent", 42), 42);
  EXPECT_EQ(properties_get_long_long(set.get(), "ll", 1), 9000000000LL);
  EXPECT_EQ(properties_get_long_long(set.get(), "absent", -5), -5);
  EXPECT_DOUBLE_EQ(properties_get_double(set.get(), "d", 0.0), 2.5);
  EXPECT_DOUBLE_EQ(properties_get_double(set.get(), "absent", 1.25), 1.25);
  // An empty value and an absent key must stay distinguishable: the first gives an empty string,
  // the second a null pointer.
  EXPECT_STREQ(properties_get(set.get(), "empty"), "");
  EXPECT_EQ(properties_get(set.get(), "absent"), nullptr);
  EXPECT_STREQ(properties_get_str(set.get(), "absent", "dflt"), "dflt");
  EXPECT_STREQ(properties_get_str(set.get(), "neg", "dflt"), "-7");
  EXPECT_EQ(properties_find(set.get(), "hex"), 1);
  EXPECT_EQ(properties_find(set.get(), "absent"), -1);
  EXPECT_EQ(properties_contains_key(set.get(), "d"), 1);
  EXPECT_EQ(properties_contains_key(set.get(), "D"), 0);
}

TEST(PropertiesSet, SettersReplaceInPlaceAppendAndFormatNumbers) {
  SetPtr set(properties_create_empty());
  properties_set(set.get(), "a", "1");
  properties_set(set.get(), "b", "2");
  properties_set(set.get(), "a", "3");
  // A null value adds no entry, which is why c is missing from the expected list below.
  properties_set(set.get(), "c", nullptr);
  // The segment setter takes an explicit length, so five characters of the longer text are stored,
  // giving "value".
  properties_set_seg(set.get(), "seg", "value-and-more", 5);
  properties_set_int(set.get(), "i", -12);
  properties_set_long_long(set.get(), "ll", 1234567890123LL);
  properties_set_double(set.get(), "d", 2.5);
  // The if-new setters leave existing entries alone: a stays 3 and i stays -12, while new and j
  // are appended. A null value is skipped here as well.
  properties_set_if_new(set.get(), "a", "ignored");
  properties_set_if_new(set.get(), "new", "yes");
  properties_set_if_new(set.get(), "nullvalue", nullptr);
  properties_set_int_if_new(set.get(), "i", 99);
  properties_set_int_if_new(set.get(), "j", 7);
  EXPECT_EQ(entries_of(set.get()), (Entries{{"a", "3"},
                                            {"b", "2"},
                                            {"seg", "value"},
                                            {"i", "-12"},
                                            {"ll", "1234567890123"},
                                            {"d", "2.500000"},
                                            {"new", "yes"},
                                            {"j", "7"}}));
}

TEST(PropertiesSet, ForcedAppendsKeepDuplicatesAndLookupsFindTheFirst) {
  // The same steps run with and without an index, because duplicates are where the two lookup
  // paths could start to differ.
  for (bool indexed : {false, true}) {
    SetPtr set(indexed ? properties_create_with_index() : properties_create_empty());
    properties_force_add_last(set.get(), "k", "1");
    properties_force_add_last_seg(set.get(), "k", "2xx", 1);
    // Key and value both carry lengths here: 2 characters of "kk-ignored" and 1 of "3yy" give kk
    // and 3.
    properties_force_add_last_seg_by_seg(set.get(), "kk-ignored", 2, "3yy", 1);
    EXPECT_EQ(entries_of(set.get()), (Entries{{"k", "1"}, {"k", "2"}, {"kk", "3"}}));
    // The index has to keep the position of the first k. If a forced append replaced it with the
    // newer one, the indexed set would answer 1 where the plain one answers 0.
    EXPECT_EQ(properties_find(set.get(), "k"), 0) << indexed;
    EXPECT_EQ(properties_find(set.get(), "kk"), 2) << indexed;
    // A normal set after forced appends replaces the entry that lookups find and leaves the later
    // duplicate as it was.
    properties_set(set.get(), "k", "first");
    EXPECT_STREQ(set->values[0], "first");
    EXPECT_STREQ(set->values[1], "2");
  }
}

TEST(PropertiesSet, SetAllCopiesEveryEntryInOrderAndAcceptsItself) {
  SetPtr target = from_text("a = 1\nz = 26\n");
  SetPtr other = from_text("z = last\nb = 2\n");
  // z keeps position 1 but takes the new value, and b, unknown to the target, goes to the end. The
  // null source that follows changes nothing.
  properties_set_all(target.get(), other.get());
  properties_set_all(target.get(), nullptr);
  EXPECT_EQ(entries_of(target.get()), (Entries{{"a", "1"}, {"z", "last"}, {"b", "2"}}));
  // With source and target the same set, each value being read is also the one being replaced, so
  // the setter must not lose the old text before it has the new one.
  properties_set_all(target.get(), target.get());
  EXPECT_EQ(entries_of(target.get()), (Entries{{"a", "1"}, {"z", "last"}, {"b", "2"}}));
}

TEST(PropertiesGrowth, CapacityGrowsByHalfPlusOne) {
  SetPtr set(properties_create_empty());
  EXPECT_EQ(set->capacity, 16);
  std::vector<int> seen;
  for (int i = 0; i < 60; i++) {
    properties_set_int(set.get(), ("k" + std::to_string(i)).c_str(), i);
    // A capacity is recorded when it differs from the last one seen, so the list holds the growth
    // steps and not sixty readings.
    if (seen.empty() || seen.back() != set->capacity) seen.push_back(set->capacity);
  }
  // Each step is the old capacity plus its half, rounded down, plus one: 16 + 8 + 1 = 25, 25 + 12
  // + 1 = 38, 38 + 19 + 1 = 58 and 58 + 29 + 1 = 88, which holds the 60 entries.
  EXPECT_EQ(seen, (std::vector<int>{16, 25, 38, 58, 88}));
  EXPECT_EQ(properties_get_int(set.get(), "k59", -1), 59);
}

TEST(PropertiesGrowth, ASetWithoutCapacityGetsJustTheRoomNeeded) {
  // calloc leaves the set with capacity 0, no arrays and no index, unlike properties_create_empty,
  // which starts with 16. The setter has to cope with growing from nothing: 0 + 0 + 1 = 1, then 1
  // + 0 + 1 = 2.
  properties *set = static_cast<properties *>(calloc(1, sizeof(properties)));
  properties_set(set, "k", "v");
  EXPECT_EQ(set->capacity, 1);
  properties_set(set, "l", "w");
  EXPECT_EQ(set->capacity, 2);
  EXPECT_STREQ(properties_get(set, "l"), "w");
  properties_free(set);
}

TEST(PropertiesIndex, IndexedAndPlainSetsAnswerAlike) {
  // b comes first and again last, so an index that stored the position of the latest line would
  // not answer 0 for it.
  const char *text = "b = 1\na = 2\nc = 3\nb = 4\n";
  SetPtr plain = from_text(text);
  SetPtr indexed(properties_create_with_index());
  properties_build_from_buffer(indexed.get(), text);
  // This set gets its index after loading, so the index must be built from entries already
  // present; the one above fills its index while parsing.
  SetPtr late = from_text(text);
  properties_create_index(late.get());
  long_by_string_map *index = late->index;
  properties_create_index(late.get());
  EXPECT_EQ(late->index, index);  // an existing index is kept
  for (const properties *set : {plain.get(), indexed.get(), late.get()}) {
    EXPECT_EQ(properties_find(set, "b"), 0);
    EXPECT_EQ(properties_find(set, "a"), 1);
    EXPECT_EQ(properties_find(set, "c"), 2);
    EXPECT_EQ(properties_find(set, "d"), -1);
    EXPECT_STREQ(properties_get(set, "b"), "4");
  }
  EXPECT_EQ(plain->index, nullptr);
  // Four lines hold three distinct keys, and the repeated b must not add a second index entry.
  EXPECT_EQ(long_by_string_map_size(indexed->index), 3);
}

TEST(PropertiesCopy, CopiesEntriesAndIndexAndComparesByContent) {
  SetPtr source(properties_create_with_index());
  properties_build_from_buffer(source.get(), "a = 1\nb = 2\n");
  SetPtr copy(properties_copy(source.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->index, nullptr);
  EXPECT_EQ(entries_of(copy.get()), entries_of(source.get()));
  EXPECT_EQ(properties_copy(nullptr), nullptr);
  // Changing the copy must not reach the source, so the two may not share value strings.
  properties_set(copy.get(), "a", "changed");
  EXPECT_STREQ(properties_get(source.get(), "a"), "1");

  // Comparison ignores the order of entries but needs the same keys with the same values.
  SetPtr reordered = from_text("b = 2\na = 1\n");
  SetPtr other_value = from_text("a = 1\nb = 3\n");
  SetPtr longer = from_text("a = 1\nb = 2\nc = 3\n");
  SetPtr other_key = from_text("a = 1\nc = 2\n");
  EXPECT_EQ(properties_equal(source.get(), reordered.get()), 1);
  EXPECT_EQ(properties_equal(source.get(), other_value.get()), 0);
  EXPECT_EQ(properties_equal(source.get(), longer.get()), 0);
  // Both directions are compared because source is a subset of longer: a check that merely looked
  // up the entries of its first argument would pass one way round.
  EXPECT_EQ(properties_equal(longer.get(), source.get()), 0);
  // The counts agree here, so the difference has to be found through the missing key.
  EXPECT_EQ(properties_equal(source.get(), other_key.get()), 0);
}

TEST(PropertiesFile, LoadsReportsMissingFilesAndReadsEmptyOnes) {
  std::string dir = make_temp_dir("props-load");
  // The last line has no line end, so the final a = 3 also shows that the end of the file closes a
  // line.
  write_file(dir + "/p.txt", "a=1\n# b = 2\n  c =  x = y  \nd\n= e\na = 3");
  write_file(dir + "/empty.txt", "");
  SetPtr set(properties_load_from_internal_file((dir + "/p.txt").c_str()));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(entries_of(set.get()), (Entries{{"a", "3"}, {"c", "x = y"}}));
  SetPtr indexed(properties_load_from_internal_file_with_index((dir + "/p.txt").c_str()));
  ASSERT_NE(indexed, nullptr);
  EXPECT_NE(indexed->index, nullptr);
  EXPECT_EQ(properties_find(indexed.get(), "c"), 1);
  EXPECT_EQ(properties_load_from_internal_file((dir + "/missing.txt").c_str()), nullptr);
  EXPECT_EQ(properties_load_from_internal_file_with_index((dir + "/missing.txt").c_str()), nullptr);
  EXPECT_EQ(properties_load_from_internal_file(dir.c_str()), nullptr);  // a directory cannot be read
  SetPtr empty(properties_load_from_internal_file((dir + "/empty.txt").c_str()));
  ASSERT_NE(empty, nullptr);
  // An empty file is a successful load with no entries, while the missing file and the directory
  // above give null.
  EXPECT_EQ(empty->count, 0);
}

TEST(PropertiesFile, ReadsAtMostOneMebibyteAndTakesTheCutLineUnchanged) {
  const size_t limit = 1048576;
  std::string head = "first = A\n";
  std::string cut_part = "cut = 01234";
  // 1048576 - 10 - 11 - 5 leaves 1048550 filler characters, which puts the limit right after "cut
  // = 01234".
  size_t filler = limit - head.size() - cut_part.size() - 5;  // "f = " and "\n" around the filler
  std::string text = head + "f = " + std::string(filler, 'y') + "\n" + cut_part + "56789\nlast = Z\n";
  // Guards the arithmetic above: if head or cut_part changes without the filler following, the
  // test stops here and not with a puzzling value below.
  ASSERT_EQ(text.find("56789"), limit);
  std::string path = make_temp_dir("props-big") + "/big.txt";
  write_file(path, text);

  SetPtr limited(properties_create_empty());
  ASSERT_EQ(properties_build_from_internal_file(limited.get(), path.c_str()), 1);
  // The cut line is parsed as if the file ended there, so its shortened value is kept; the line
  // after it is not seen.
  EXPECT_STREQ(properties_get(limited.get(), "cut"), "01234");
  EXPECT_EQ(properties_get(limited.get(), "last"), nullptr);

  SetPtr whole(properties_create_empty());
  ASSERT_EQ(properties_build_from_unlimited_size_internal_file(whole.get(), path.c_str()), 1);
  EXPECT_STREQ(properties_get(whole.get(), "cut"), "0123456789");
  EXPECT_STREQ(properties_get(whole.get(), "last"), "Z");
}

TEST(PropertiesFile, RawLoadHonoursTheLimitAndTakesALinksOwnSize) {
  std::string dir = make_temp_dir("props-raw");
  write_file(dir + "/ten.txt", "0123456789");
  // The limit counts bytes of text, and the terminating NUL comes on top: 4 gives "0123". A limit
  // of 0 reads the whole file. The caller frees the returned text.
  char *four = properties_do_load_internal_file((dir + "/ten.txt").c_str(), 4);
  ASSERT_NE(four, nullptr);
  EXPECT_STREQ(four, "0123");
  free(four);
  char *all = properties_do_load_internal_file((dir + "/ten.txt").c_str(), 0);
  ASSERT_NE(all, nullptr);
  EXPECT_STREQ(all, "0123456789");
  free(all);
  EXPECT_EQ(properties_do_load_internal_file((dir + "/none").c_str(), 0), nullptr);

  // A link's own size is the length of its target path: the read stops there.
  std::string target = "ten.txt";
  // A relative target is resolved from the directory of the link, so the bare name is enough. Its
  // 7 characters limit the read below to "0123456".
  fs::create_symlink(target, dir + "/link.txt");
  char *linked = properties_do_load_internal_file((dir + "/link.txt").c_str(), 0);
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(std::string(linked), std::string("0123456789").substr(0, target.size()));
  free(linked);
  SetPtr set(properties_create_empty());
  // The raw loader follows a link, but building a set from the same path returns 0, as it does for
  // a directory.
  EXPECT_EQ(properties_build_from_unlimited_size_internal_file(set.get(), (dir + "/link.txt").c_str()), 0);
  EXPECT_EQ(properties_build_from_unlimited_size_internal_file(set.get(), dir.c_str()), 0);
}

TEST(PropertiesFile, AFifoInPlaceOfTheFileReadsAsEmptyWithoutBlocking) {
  std::string path = make_temp_dir("props-fifo") + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Nobody has the fifo open for writing. An ordinary blocking open for reading would wait for a
  // writer and hang the test, so the loader must get past that and return an empty text, not null.
  char *text = properties_do_load_internal_file(path.c_str(), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  free(text);
}

TEST(PropertiesSave, SavedSetsReloadToTheSameEntries) {
  std::string dir = make_temp_dir("props-save");
  SetPtr set = from_text("a = 1\nc = x = y\nKey = spaced value\nempty =\n");
  std::string path = dir + "/saved.txt";
  ASSERT_EQ(properties_save_to_internal_file(set.get(), path.c_str(), 0), 0);
  // Saving puts one blank on both sides of '=', so an empty value leaves a blank at the line end.
  // Reloading trims it, which is why the entries still match.
  EXPECT_EQ(read_file(path), "a = 1\nc = x = y\nKey = spaced value\nempty = \n");
  char *buffer = properties_save_to_buffer(set.get());
  EXPECT_EQ(read_file(path), buffer);
  free(buffer);
  SetPtr reloaded(properties_load_from_internal_file(path.c_str()));
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(entries_of(reloaded.get()), entries_of(set.get()));

  std::string via_tmp = dir + "/via_tmp.txt";
  // The target exists beforehand with other content, so the check below proves replacement and not
  // just creation.
  write_file(via_tmp, "old = content\n");
  ASSERT_EQ(properties_save_to_internal_file_using_tmp(set.get(), via_tmp.c_str(), 0), 0);
  EXPECT_EQ(read_file(via_tmp), read_file(path));
  // The temporary name is the target path plus ".tmp"; after a successful save it has been moved
  // away.
  EXPECT_FALSE(fs::exists(via_tmp + ".tmp"));

  SetPtr none(properties_create_empty());
  char *empty = properties_save_to_buffer(none.get());
  EXPECT_STREQ(empty, "");
  free(empty);
}

TEST(PropertiesSave, FailuresArePrintedOnStandardOutputUnlessQuiet) {
  std::string dir = make_temp_dir("props-fail");
  SetPtr set = from_text("a = 1\n");
  std::string unreachable = dir + "/no/such/dir/p.txt";
  testing::internal::CaptureStdout();
  EXPECT_EQ(properties_save_to_internal_file(set.get(), unreachable.c_str(), 0), -1);
  // The last argument is the quiet flag. Two failing calls with one expected message show that it
  // silences the text but not the -1.
  EXPECT_EQ(properties_save_to_internal_file(set.get(), unreachable.c_str(), 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: failed to save properties to file '" + unreachable + "': No such file or directory\n");

  // The rename cannot put a file over a directory: the message names both, the .tmp file goes.
  std::string blocked = dir + "/blocked";
  // The temporary file can be written beside the directory, so the failure comes at the move and
  // takes a different error path from the one above.
  fs::create_directories(blocked + "/inside");
  testing::internal::CaptureStdout();
  EXPECT_EQ(properties_save_to_internal_file_using_tmp(set.get(), blocked.c_str(), 0), -1);
  EXPECT_EQ(properties_save_to_internal_file_using_tmp(set.get(), blocked.c_str(), 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: failed to move '" + blocked + ".tmp' to '" + blocked + "': Is a directory\n");
  EXPECT_FALSE(fs::exists(blocked + ".tmp"));
  EXPECT_TRUE(fs::is_directory(blocked + "/inside"));
}

TEST(PropertiesSave, AWriteFailureIsReportedAndNeverReplacesTheFile) {
  SetPtr set = from_text(("key = " + std::string(4000, 'v') + "\n").c_str());
  char small[16];
  // The stream has room for 16 bytes and the entry needs over 4000. Since stdio buffers output,
  // such an error may appear as late as the flush, and the result must still be EOF.
  FILE *memory = fmemopen(small, sizeof small, "w");
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(properties_save_to_opened_file(set.get(), memory), EOF);

  // A child limited to small files: writing the temporary file fails part-way.
  std::string path = make_temp_dir("props-efbig") + "/kept.txt";
  write_file(path, "old = content\n");
  // The size limit and the ignored signal apply to the whole process, so they are set in a child
  // and the remaining tests keep running without them.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
    // save function can handle and report.
    signal(SIGXFSZ, SIG_IGN);
    // 64 bytes are far less than the entry of over 4000, so the write cannot complete.
    struct rlimit limit = {64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    int result = properties_save_to_internal_file_using_tmp(set.get(), path.c_str(), 1);
    // _exit leaves without running the exit handlers or flushing the stdio buffers copied from the
    // parent; the outcome travels back as the exit status.
    _exit(result == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Because the write goes to the temporary file first, the old content survives a failure, and
  // the partial file is removed.
  EXPECT_EQ(read_file(path), "old = content\n");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(PropertiesDump, WritesTitleAndIndentedEntries) {
  SetPtr set = from_text("a = 1\nb = two words\n");
  char *text = nullptr;
  size_t size = 0;
  FILE *memory = open_memstream(&text, &size);
  properties_dump_to_file(set.get(), "Config", memory);
  // open_memstream guarantees text and size after a flush or close, so the stream is closed before
  // the text is read. The buffer then belongs to the test and is freed below.
  fclose(memory);
  EXPECT_STREQ(text, "Config:\n  a = 1\n  b = two words\n");
  free(text);
  // A null stream is accepted and nothing is written.
  properties_dump_to_file(set.get(), "ignored", nullptr);
  testing::internal::CaptureStdout();
  properties_dump(set.get(), "Out");
  // Pushes buffered output to the captured descriptor before it is read back.
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Out:\n  a = 1\n  b = two words\n");
}
