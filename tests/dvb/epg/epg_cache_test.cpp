// The EPG cache: insertion by version, refusals, overlap removal, the dump, growth, queries,
// bulk insertion, channel parameters, the listener and the hourly clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include <sys/resource.h>

#include "dvb/epg/epg_cache.h"
#include "tests/support/epg_test_support.hpp"
#include "tests/support/test_env.hpp"
#include "util/clock.hpp"

namespace {

using chansweep::test::log_messages;
using chansweep::test::utc;

// What a fill function puts into the cache's temporary program.
struct Event {
  // Times are seconds since the epoch. Nothing is checked here, so a case can carry an end before
  // the start or a negative start and leave the refusal to the cache.
  int64_t start;
  int64_t end;
  // Must not be null, since the fill function hands it to strdup. The description may be null,
  // which stands for an absent text.
  const char *name;
  const char *description;
};

// Counts how often the cache asked for an event's content. An offer turned away by its version
// alone leaves the count as it was, which is how the tests tell a refusal before the fill from one
// after it.
int fill_calls = 0;

// The program handed in may still own strings from an earlier fill, so each old string is freed
// before its pointer is replaced. The new ones come from strdup because they are released with
// free in turn.
void fill_from_event(epg_program *program, const void *data) {
  const auto *event = static_cast<const Event *>(data);
  fill_calls++;
  program->start = event->start;
  program->end = event->end;
  free(program->name);
  program->name = strdup(event->name);
  free(program->description);
  // Null stays null instead of becoming an empty string. The cache treats the two as different
  // content, and the dump prints the absent one as (null).
  program->description = event->description != nullptr ? strdup(event->description) : nullptr;
}

using Notice = std::tuple<std::string, int64_t, int64_t>;
// What the listener was told, in order of the calls. It is shared by the whole process and so is
// cleared before each test and, in longer tests, between steps.
std::vector<Notice> notices;

// The key is copied into a std::string, so a notice stays readable after the channel it names has
// been cleared.
int record_notice(const char *key, int64_t start, int64_t end) {
  notices.emplace_back(key, start, end);
  return 0;
}

// The event is passed by address and is often a temporary of the calling statement. That works
// because the fill runs, if at all, before epg_cache_add_program_if_newer returns.
void offer(const char *key, int event_id, int version, const Event &event) {
  epg_cache_add_program_if_newer(key, event_id, version, fill_from_event, &event);
}

// Looks straight into the cache's own map, so it neither creates a channel nor sorts one, and
// gives null for an unknown key. The pointer is to the live channel: fetch it again after a call
// that clears the channel or makes it afresh.
epg_channel *channel_of(const char *key) {
  return static_cast<epg_channel *>(object_by_string_map_get(epg_cache_initialize(), key));
}

// Times and names of a channel's programs as the queries see them (sorted).
std::vector<std::tuple<int64_t, int64_t, std::string>> programs_of(const char *key) {
  // The query has side effects that several tests rely on: it sorts the channel, removes overlaps,
  // and creates an empty channel for a key not seen before.
  epg_program_list *list = epg_program_list_create();
  // The 32-bit limits enclose the times used in these tests, up to 2026. With flags 0 a program
  // counts by its start alone, which is enough here as no start lies before the lower limit.
  epg_cache_get_programs(list, nullptr, key, INT32_MIN, INT32_MAX, 0);
  std::vector<std::tuple<int64_t, int64_t, std::string>> result;
  // Copied into strings of its own, because freeing the list below also frees the programs in it.
  for (int i = 0; i < list->count; i++) result.emplace_back(list->items[i]->start, list->items[i]->end, list->items[i]->name);
  epg_program_list_free(list);
  return result;
}

// The cache, the clock and the counters above belong to the process, not to the fixture object, so
// they have to be put back around each test.
class EpgCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last clean-up time lives for the process: every test starts a week after the last.
    static int64_t week = 0;
    // The counter is raised before use: the first test starts 604800 seconds after
    // kVirtualWallStart, the second 1209600 seconds after it. Without the step, a clean-up in an
    // earlier test could make the cache think this hour is already done.
    wall_start_ = chansweep::clock::kVirtualWallStart + 7 * 86400 * ++week;
    chansweep::clock::use_virtual(wall_start_);
    chansweep::test::reset_epg_cache();
    fill_calls = 0;
    notices.clear();
  }
  void TearDown() override { chansweep::test::reset_epg_cache(); }

  // Checks with EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so
  // cannot stand in a function that returns a string.
  std::string dump() {
    std::string path = chansweep::test::make_temp_dir("dump") + "/epg.txt";
    EXPECT_EQ(epg_cache_dump_all(path.c_str()), 1);
    return chansweep::test::read_file(path);
  }

  // Start of this test's virtual time in seconds, kept for tests that work out an hour of the day
  // from it.
  int64_t wall_start_ = 0;
};

TEST_F(EpgCache, RepeatedEventIsRejectedBeforeFillAndNewerVersionUpdatesInPlace) {
  const int64_t t = utc(2012, 3, 4, 5, 0, 0);
  epg_cache_set_update_listener(record_notice);
  offer("1-2-3", 4711, 3, {t, t + 5400, "News", "Headlines"});
  offer("1-2-3", 4711, 3, {t, t + 5400, "News", "Headlines"});
  offer("1-2-3", 4711, 2, {t, t + 5400, "Old", "Older"});
  // Three offers, one fill: the repeat has the stored version 3 and the last one has the older
  // version 2, so both end at the version comparison and their content is never asked for.
  EXPECT_EQ(fill_calls, 1);
  epg_channel *channel = channel_of("1-2-3");
  ASSERT_EQ(channel->programs->count, 1);
  // Held across the next offer to show that the update reuses the record. A delete followed by an
  // insert would give the same content but could change the pointer and the creation stamp.
  epg_program_record *record = channel->programs->items[0];
  // Taken as a value, because reading it later through the same record would compare the field
  // with itself.
  const int64_t created = record->created;

  offer("1-2-3", 4711, 4, {t, t + 3600, "News", "Headlines and weather"});
  EXPECT_EQ(fill_calls, 2);
  ASSERT_EQ(channel->programs->count, 1);
  EXPECT_EQ(channel->programs->items[0], record);
  EXPECT_EQ(record->created, created);
  EXPECT_EQ(record->version, 4);
  EXPECT_EQ(record->end, t + 3600);
  EXPECT_STREQ(record->description, "Headlines and weather");
  // The end moved from t + 5400 to t + 3600. A changed time can alter order or overlaps, so the
  // list is marked and the work is left to the next query.
  EXPECT_EQ(channel->needs_sort, 1);
  // One notice for each offer that was stored, with the times then in force. The two refused
  // offers gave none.
  EXPECT_EQ(notices, (std::vector<Notice>{{"1-2-3", t, t + 5400}, {"1-2-3", t, t + 3600}}));
}

TEST_F(EpgCache, NewVersionWithSameContentOnlyStoresTheVersion) {
  const int64_t t = utc(2012, 3, 4, 5, 0, 0);
  offer("k", 7, 1, {t, t + 60, "A", nullptr});
  epg_channel *channel = channel_of("k");
  programs_of("k");  // sorts
  ASSERT_EQ(channel->needs_sort, 0);
  // The stamp lets a reader see whether a channel changed since it last looked, so it must stand
  // still when just a version number moves.
  const int64_t updated = channel->updated;
  // Set after the first insertion, so that the notices hold nothing but the effect of the offers
  // below.
  epg_cache_set_update_listener(record_notice);

  // Version 2 carries the content of version 1. The version is stored, so that a further repeat of
  // 2 ends before the fill, but neither the stamp nor the listener learns of it.
  offer("k", 7, 2, {t, t + 60, "A", nullptr});
  EXPECT_EQ(channel->programs->items[0]->version, 2);
  EXPECT_EQ(channel->updated, updated);
  EXPECT_TRUE(notices.empty());

  // An absent and a present description differ; a changed text leaves the order alone.
  offer("k", 7, 3, {t, t + 60, "A", ""});
  EXPECT_STREQ(channel->programs->items[0]->description, "");
  EXPECT_NE(channel->updated, updated);
  // The sort mark depends on the times alone. The stamp did change, so a reader still learns of
  // the new text.
  EXPECT_EQ(channel->needs_sort, 0);
  EXPECT_EQ(notices.size(), 1u);
}

TEST_F(EpgCache, InvalidProgramsAreRefusedAndLeaveTheStoredVersion) {
  const int64_t t = utc(2012, 3, 4, 5, 0, 0);
  offer("k", 9, 1, {t, t + 60, "Kept", nullptr});
  // Each row breaks one rule while the rest of it is valid: a name of blanks only, an end equal to
  // the start, an end before the start, a start of zero, and a negative start. The value
  // 1330837200 in the messages is t, 05:00 UTC on 4 March 2012.
  struct Case {
    Event event;
    std::string message;
  } cases[] = {
      {{t, t + 60, " \t ", nullptr}, "[epg_cache] add_program_if_newer: invalid new program data: 1330837200, 1330837260,  \t "},
      {{t, t, "Same", nullptr}, "[epg_cache] add_program_if_newer: invalid new program data: 1330837200, 1330837200, Same"},
      {{t, t - 1, "Back", nullptr}, "[epg_cache] add_program_if_newer: invalid new program data: 1330837200, 1330837199, Back"},
      {{0, 60, "Zero", nullptr}, "[epg_cache] add_program_if_newer: invalid new program data: 0, 60, Zero"},
      {{-5, 60, "Neg", nullptr}, "[epg_cache] add_program_if_newer: invalid new program data: -5, 60, Neg"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    // Version 5 is newer than the stored 1, so the offer gets past the version comparison and is
    // filled. The refusal therefore comes from the content.
    offer("k", 9, 5, c.event);
    EXPECT_EQ(log_messages(testing::internal::GetCapturedStderr()), std::vector<std::string>{c.message});
  }
  epg_channel *channel = channel_of("k");
  ASSERT_EQ(channel->programs->count, 1);
  // Had the refused offer left its 5 behind, a correct version 2 to 5 of the same event would
  // later be turned away as known.
  EXPECT_EQ(channel->programs->items[0]->version, 1);
  EXPECT_STREQ(channel->programs->items[0]->name, "Kept");

  // A fill that leaves the temporary program as handed over is refused too.
  testing::internal::CaptureStderr();
  // The values -1, -1 and an empty name in the message show that the temporary program is reset
  // before each fill. Otherwise the -5, 60 and Neg of the last row would still be in it.
  epg_cache_add_program_if_newer("k", 10, 1, [](epg_program *, const void *) {}, nullptr);
  EXPECT_EQ(log_messages(testing::internal::GetCapturedStderr()),
            std::vector<std::string>{"[epg_cache] add_program_if_newer: invalid new program data: -1, -1, "});
}

TEST_F(EpgCache, OverlapKeepsTheRecordCreatedLaterAndDropsTheOtherFromTheIndex) {
  const int64_t t = utc(2012, 3, 4, 10, 0, 0);
  // First runs from t + 1800 to t + 5400 and Second from t to t + 3600, so they share the half
  // hour from t + 1800. Second was created later and wins, although it starts earlier.
  offer("k", 1, 1, {t + 1800, t + 5400, "First", nullptr});
  offer("k", 2, 1, {t, t + 3600, "Second", nullptr});
  offer("k", 3, 1, {t + 7200, t + 9000, "Apart", nullptr});
  // Overlaps are removed during the query, not at insertion, so the index can be checked only
  // after this line.
  EXPECT_EQ(programs_of("k"), (std::vector<std::tuple<int64_t, int64_t, std::string>>{
                                  {t, t + 3600, "Second"}, {t + 7200, t + 9000, "Apart"}}));
  epg_channel *channel = channel_of("k");
  EXPECT_EQ(object_by_id_map_size(channel->event_index), 2);
  // The id must leave the index together with its record. If it stayed, a repeat of version 1
  // would be refused as known and the event could not come back.
  EXPECT_FALSE(object_by_id_map_contains_key(channel->event_index, 1));

  // The lost event is new again for the cache, and now it is the later one.
  offer("k", 1, 1, {t + 1800, t + 5400, "First", nullptr});
  // Three fills for the first offers and one for this one. The version is again 1, so the fill
  // proves that the cache no longer knew the event.
  EXPECT_EQ(fill_calls, 4);
  EXPECT_EQ(programs_of("k"), (std::vector<std::tuple<int64_t, int64_t, std::string>>{
                                  {t + 1800, t + 5400, "First"}, {t + 7200, t + 9000, "Apart"}}));
  EXPECT_FALSE(object_by_id_map_contains_key(channel->event_index, 2));
}

TEST_F(EpgCache, AnEmptySlotEndsTheSortedList) {
  const int64_t t = utc(2012, 3, 4, 10, 0, 0);
  offer("k", 1, 1, {t + 3600, t + 5400, "Later", nullptr});
  offer("k", 2, 1, {t, t + 1800, "Earlier", nullptr});
  epg_channel *channel = channel_of("k");
  // Puts a null behind two records that are themselves out of order. The query has to sort around
  // the null without reading through it, and then cut the list there, so the count falls from 3 to
  // 2.
  epg_program_record_list_add(channel->programs, nullptr);
  EXPECT_EQ(programs_of("k"), (std::vector<std::tuple<int64_t, int64_t, std::string>>{
                                  {t, t + 1800, "Earlier"}, {t + 3600, t + 5400, "Later"}}));
  EXPECT_EQ(channel->programs->count, 2);
}

TEST_F(EpgCache, DumpWritesChannelsInKeyOrderExactly) {
  const int64_t t = utc(2012, 3, 4, 10, 0, 0);
  offer("8468-1-100", 4711, 3, {utc(2012, 3, 4, 5, 0, 0), utc(2012, 3, 4, 6, 30, 0), "News", "Headlines and weather"});
  offer("8468-1-20", 12, 0, {t + 5, t + 65, "Short", "Two\nlines"});
  offer("8468-1-20", 11, 1, {t - 5415, t - 600, "Film", nullptr});
  // Event id 0 comes out as -1 in the dump: zero is stored as having no id.
  offer("10-1-1", 0, 7, {t, t + 5415, "Long", "x"});
  // The query alone creates this channel, which is why the dump ends with a channel of 0 programs.
  EXPECT_EQ(programs_of("unseen"), (std::vector<std::tuple<int64_t, int64_t, std::string>>{}));

  testing::internal::CaptureStderr();
  std::string text = dump();
  std::vector<std::string> log = log_messages(testing::internal::GetCapturedStderr());
  // Keys are ordered as text, so 8468-1-100 comes before 8468-1-20. The start shows seconds only
  // when they are not zero, and the length is minutes and seconds: 5415 seconds give 90:15, and t
  // - 5415 to t - 600 is 4815 seconds, 80:15. Events 12 and 11 were offered in that order and no
  // query touched them, so the dump sorts by itself.
  EXPECT_EQ(text,
            "Channel 10-1-1: 1 programs\n"
            "Program #1; event_id: -1, version: 7, start: 2012-03-04 10:00, length: 90:15, name: 'Long', description:\n"
            "x\n"
            "Channel 8468-1-100: 1 programs\n"
            "Program #1; event_id: 4711, version: 3, start: 2012-03-04 05:00, length: 90:00, name: 'News', description:\n"
            "Headlines and weather\n"
            "Channel 8468-1-20: 2 programs\n"
            "Program #1; event_id: 11, version: 1, start: 2012-03-04 08:29:45, length: 80:15, name: 'Film', description:\n"
            "(null)\n"
            "Program #2; event_id: 12, version: 0, start: 2012-03-04 10:00:05, length: 1:00, name: 'Short', description:\n"
            "Two\nlines\n"
            "Channel unseen: 0 programs\n");
  ASSERT_EQ(log.size(), 1u);
  // A match of rfind at position 0 means the line starts with this text. The path behind it
  // differs from run to run.
  EXPECT_EQ(log[0].rfind("[epg_cache] saved to '", 0), 0u);
}

TEST_F(EpgCache, DumpOfAnEmptyCacheAndOfAnUnwritablePath) {
  testing::internal::CaptureStderr();
  std::string path = chansweep::test::make_temp_dir("empty") + "/epg.txt";
  EXPECT_EQ(epg_cache_dump_all(path.c_str()), 1);
  // Uses the file just written as if it were a directory. That makes the open fail for any user,
  // whereas a path closed by permissions would still open for root.
  std::string bad = path + "/missing/epg.txt";
  EXPECT_EQ(epg_cache_dump_all(bad.c_str()), 0);
  EXPECT_EQ(log_messages(testing::internal::GetCapturedStderr()),
            (std::vector<std::string>{"[epg_cache] saved to '" + path + "'",
                                      "[epg_cache] failed to dump to '" + bad + "': Not a directory"}));
  EXPECT_TRUE(chansweep::test::file_exists(path));
  // An empty cache is a success and leaves a file of no bytes, so a reader can tell it from a dump
  // that failed.
  EXPECT_EQ(chansweep::test::read_file(path), "");
}

TEST_F(EpgCache, DumpThatCannotBeWrittenWholeFails) {
  // Each entry takes about 120 bytes in the dump, so a hundred make some 12 KB, well past the
  // limit of 4096 set below. The starts are 1000 seconds apart and each program lasts 60, so none
  // is lost to an overlap.
  for (int i = 1; i <= 100; i++) offer("k", i, 1, {1000 * i, 1000 * i + 60, "A name", "A description"});
  // A file size limit makes the writes of the dump fail, as a full disk would.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Lowers the soft limit alone. A process without privileges could not raise a lowered hard limit
  // again, and the old value has to be restored below.
  small.rlim_cur = 4096;
  // Writing past the limit raises SIGXFSZ, which by default ends the process. Once it is ignored,
  // the write fails with EFBIG instead, and that is the error named in the message.
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string path = chansweep::test::make_temp_dir("full") + "/epg.txt";
  testing::internal::CaptureStderr();
  // From here until the limit and the signal handler are restored there must be no ASSERT: it
  // would leave the function early and make later tests write under the small limit.
  int result = epg_cache_dump_all(path.c_str());
  std::vector<std::string> log = log_messages(testing::internal::GetCapturedStderr());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(log, std::vector<std::string>{"[epg_cache] failed to dump to '" + path + "': File too large"});
}

TEST_F(EpgCache, ListsGrowByTwicePlusOne) {
  epg_program_list *list = epg_program_list_create();
  // Starts with the capacity of a new list and gains an entry at each change: 4 grows to 9 at the
  // fifth program, to 19 at the tenth and to 39 at the twentieth.
  std::vector<int> capacities{list->capacity};
  for (int i = 0; i < 20; i++) {
    epg_program_list_add(list, epg_program_create(i, i + 1, "p", nullptr));
    if (capacities.back() != list->capacity) capacities.push_back(list->capacity);
  }
  EXPECT_EQ(capacities, (std::vector<int>{4, 9, 19, 39}));
  epg_program_list_free(list);

  // The added one is what lets a list of capacity 0 grow at all, since twice zero is still zero.
  // It goes 0, 1, 3.
  epg_program_list *empty = epg_program_list_create_with_capacity(0);
  EXPECT_EQ(empty->capacity, 0);
  epg_program_list_add(empty, epg_program_create(1, 2, "a", "d"));
  EXPECT_EQ(empty->capacity, 1);
  epg_program_list_add(empty, epg_program_create(3, 4, "b", nullptr));
  EXPECT_EQ(empty->capacity, 3);
  epg_program_list_free(empty);

  const int64_t t = utc(2012, 3, 4, 10, 0, 0);
  for (int i = 1; i <= 5; i++) offer("k", i, 1, {t + 60 * i, t + 60 * i + 60, "p", nullptr});
  // Five events exceed the first capacity of 4, so the channel's record list follows the same rule
  // as the program list: 2 * 4 + 1.
  EXPECT_EQ(channel_of("k")->programs->capacity, 9);
}

TEST_F(EpgCache, ProgramListOperations) {
  epg_program_list *list = epg_program_list_create();
  for (const char *name : {"a", "b", "c", "d"}) epg_program_list_add(list, epg_program_create(1, 2, name, nullptr));
  // The list goes from a, b, c, d to a, B, c, d. Removing index 0 leaves B, c, d, and removing the
  // last leaves B, c. Both removals return the number of items left.
  epg_program_list_set(list, 1, epg_program_create(5, 6, "B", "desc"));
  EXPECT_EQ(epg_program_list_remove(list, 0), 3);
  EXPECT_EQ(epg_program_list_remove_last(list), 2);
  ASSERT_EQ(list->count, 2);
  EXPECT_STREQ(list->items[0]->name, "B");
  EXPECT_STREQ(list->items[0]->description, "desc");
  EXPECT_STREQ(list->items[1]->name, "c");
  epg_program_list_clear(list);
  EXPECT_EQ(list->count, 0);
  // On an empty list the call returns 0 and the count does not go below zero.
  EXPECT_EQ(epg_program_list_remove_last(list), 0);
  epg_program_list_free(list);
  // Both free functions accept null, so a caller can pass on the result of a lookup that found
  // nothing.
  epg_program_list_free(nullptr);
  epg_program_free(nullptr);
}

TEST_F(EpgCache, BisectionFindsTheLastRecordStartingAtOrBeforeT) {
  epg_program_record_list *list = epg_program_record_list_create();
  EXPECT_EQ(epg_program_list_bsearch(5, list), -1);
  auto add = [list](int64_t start, int64_t end) {
    // Zeroed memory leaves the description null and the ids zero. The name is a heap copy because
    // the record belongs to the list once added and goes with it at the end.
    auto *record = static_cast<epg_program_record *>(calloc(1, sizeof(epg_program_record)));
    record->start = start;
    record->end = end;
    record->name = strdup("p");
    epg_program_record_list_add(list, record);
  };
  add(10, 20);
  EXPECT_EQ(epg_program_list_bsearch(9, list), -1);
  // 25 lies after the end of the record from 10 to 20, yet its index is returned. The bisection
  // looks at starts alone, so a caller that wants the running program must compare the end itself.
  EXPECT_EQ(epg_program_list_bsearch(25, list), 0);
  add(30, 40);
  for (auto [t, expected] : {std::pair{5, -1}, {15, 0}, {25, 0}, {35, 1}, {45, 1}}) {
    EXPECT_EQ(epg_program_list_bsearch(t, list), expected) << t;
  }
  // Adds fifteen records with gaps of five seconds, seventeen in all, so that the search goes
  // through several halvings.
  for (int64_t start = 50; start < 200; start += 10) add(start, start + 5);
  for (int64_t t = 0; t < 220; t++) {
    int expected = -1;
    for (int i = 0; i < list->count; i++) {
      // The starts ascend, so the last match of this plain scan is the index the bisection has to
      // find.
      if (list->items[i]->start <= t) expected = i;
    }
    EXPECT_EQ(epg_program_list_bsearch(t, list), expected) << t;
  }
  epg_program_record_list_free(list);
}

TEST_F(EpgCache, TimeQueries) {
  const int64_t t = utc(2012, 3, 4, 10, 0, 0);
  // Offered out of order on purpose. Sorted, First covers 0 to 1800 seconds after t, then comes a
  // gap up to 3600, Second runs from 3600 to 5400, and Third follows without a gap until 7200.
  offer("k", 2, 1, {t + 3600, t + 5400, "Second", "two"});
  offer("k", 1, 1, {t, t + 1800, "First", nullptr});
  offer("k", 3, 1, {t + 5400, t + 7200, "Third", nullptr});

  // Exactly the start of Second, so a start belongs to its program. The check at t + 7200 below
  // shows that an end does not.
  epg_program *found = epg_cache_get_program_by_time("k", t + 3600);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->name, "Second");
  EXPECT_STREQ(found->description, "two");
  // The result is a copy owned by the caller. The queries further down still find the stored
  // program.
  epg_program_free(found);
  EXPECT_EQ(epg_cache_get_program_by_time("k", t + 2000), nullptr);  // in the gap
  EXPECT_EQ(epg_cache_get_program_by_time("k", t - 1), nullptr);
  EXPECT_EQ(epg_cache_get_program_by_time("k", t + 7200), nullptr);

  int64_t start = 0;
  int64_t end = 0;
  // The program around the given time is not its own predecessor, and nothing comes before the
  // first one, so the answer is 0.
  EXPECT_EQ(epg_cache_get_prev_program_time_range("k", t + 10, &start, &end), 0);  // inside the first
  EXPECT_EQ(epg_cache_get_prev_program_time_range("k", t - 10, &start, &end), 0);
  EXPECT_EQ(epg_cache_get_prev_program_time_range("k", t + 2000, &start, &end), 1);  // gap: the one before it
  EXPECT_EQ(std::pair(start, end), std::pair(t, t + 1800));
  // t + 6000 is inside Third, so the one before it is Second. In the gap above, the previous
  // program was simply the last one that had started.
  EXPECT_EQ(epg_cache_get_prev_program_time_range("k", t + 6000, &start, &end), 1);
  EXPECT_EQ(std::pair(start, end), std::pair(t + 3600, t + 5400));

  EXPECT_EQ(epg_cache_get_next_program_time_range("k", t - 10, &start, &end), 1);  // before the first
  EXPECT_EQ(std::pair(start, end), std::pair(t, t + 1800));
  EXPECT_EQ(epg_cache_get_next_program_time_range("k", t + 2000, &start, &end), 1);
  EXPECT_EQ(std::pair(start, end), std::pair(t + 3600, t + 5400));
  EXPECT_EQ(epg_cache_get_next_program_time_range("k", t + 6000, &start, &end), 0);  // in the last
  EXPECT_EQ(epg_cache_get_next_program_time_range("empty", t, &start, &end), 0);

  // Also checks that the query hands out the channel's own stamp, whatever the range and the
  // flags.
  auto names = [](int64_t from, int64_t to, int flags) {
    epg_program_list *list = epg_program_list_create();
    int64_t updated = -1;
    epg_cache_get_programs(list, &updated, "k", from, to, flags);
    std::string joined;
    for (int i = 0; i < list->count; i++) joined += std::string(i ? "," : "") + list->items[i]->name;
    epg_program_list_free(list);
    EXPECT_EQ(updated, channel_of("k")->updated);
    return joined;
  };
  // The upper limit is exclusive: Third starts at t + 5400 and is left out.
  EXPECT_EQ(names(t, t + 5400, 0), "First,Second");
  EXPECT_EQ(names(t + 1000, t + 5400, 0), "Second");
  // Flag 1 adds the program already running at the lower limit: First began before t + 1000 and
  // goes on until t + 1800. In the next line the range starts exactly at that end, so First is
  // left out.
  EXPECT_EQ(names(t + 1000, t + 5400, 1), "First,Second");
  EXPECT_EQ(names(t + 1800, t + 7200, 1), "Second,Third");
  EXPECT_EQ(names(t + 7200, t + 9000, 1), "");

  // The program is found by its exact start. One second beside it nothing matches, and the call
  // returns 0.
  EXPECT_EQ(epg_cache_set_end_time_for_program("k", t + 1, t + 3000), 0);
  EXPECT_EQ(epg_cache_set_end_time_for_program("k", t, t + 3000), 1);
  // A moved end may now reach into the next program, so the list is marked to be sorted and freed
  // of overlaps before it is read again.
  EXPECT_EQ(channel_of("k")->needs_sort, 1);
  EXPECT_EQ(epg_cache_get_next_program_time_range("k", t + 2000, &start, &end), 1);
  EXPECT_EQ(std::pair(start, end), std::pair(t + 3600, t + 5400));
  EXPECT_EQ(epg_cache_get_prev_program_time_range("k", t + 3100, &start, &end), 1);
  EXPECT_EQ(std::pair(start, end), std::pair(t, t + 3000));
}

TEST_F(EpgCache, BulkInsertionTellsTheListenerTheSpanInListOrder) {
  epg_cache_set_update_listener(record_notice);
  epg_program_list *list = epg_program_list_create();
  // The list is out of order on purpose, and its last item has the end 0.
  epg_program_list_add(list, epg_program_create(5000, 6000, "Late", nullptr));
  epg_program_list_add(list, epg_program_create(1000, 2000, "Early", "d"));
  epg_program_list_add(list, epg_program_create(3000, 0, "Open", nullptr));
  epg_cache_add_programs("k", list);
  // The cache copies what it needs, so the caller goes on to free its list.
  EXPECT_EQ(list->count, 3);  // the caller keeps its list
  epg_program_list_free(list);

  epg_program_list *none = epg_program_list_create();
  epg_cache_add_programs("empty", none);
  epg_program_list_free(none);

  // The span is read from the first and last items without sorting: 5000 is the start of Late.
  // Open has no end, and its start 3000 stands in that place. An empty list is announced as well,
  // with -1 for both times.
  EXPECT_EQ(notices, (std::vector<Notice>{{"k", 5000, 3000}, {"empty", -1, -1}}));
  epg_channel *channel = channel_of("k");
  ASSERT_EQ(channel->programs->count, 3);
  EXPECT_EQ(channel->programs->items[0]->event_id, -1);
  EXPECT_EQ(channel->programs->items[0]->version, -1);
  // Programs added in bulk carry -1 as event id and version, so there is no id to index them by.
  EXPECT_EQ(object_by_id_map_size(channel->event_index), 0);
  EXPECT_EQ(channel->needs_sort, 1);
  // The end 0 of Open is not taken for an overlap: all three programs survive the sort.
  EXPECT_EQ(programs_of("k"), (std::vector<std::tuple<int64_t, int64_t, std::string>>{
                                  {1000, 2000, "Early"}, {3000, 0, "Open"}, {5000, 6000, "Late"}}));
}

TEST_F(EpgCache, ChannelParameters) {
  const int64_t t = utc(2012, 3, 4, 10, 0, 0);
  offer("full", 1, 1, {t, t + 60, "A", nullptr});
  // Creates a channel without programs, the counterpart of the one above.
  programs_of("empty");

  testing::internal::CaptureStderr();
  epg_cache_set_default_channel_params(0, 3600);
  epg_cache_set_channel_params("empty", 0, 100);  // no programs: nothing is cleared
  epg_cache_set_channel_params("full", 0, 200);   // changed with programs: made afresh
  epg_cache_set_all_channels_params(1, 300);
  epg_cache_set_update_listener(record_notice);
  std::vector<std::string> log = log_messages(testing::internal::GetCapturedStderr());
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "[epg_cache] default channel params set to (0,3600)");
  EXPECT_EQ(log[1], "[epg_cache] all channel params set to (1,300)");
  EXPECT_EQ(log[2].rfind("[epg_cache] update listener is set to 0x", 0), 0u) << log[2];

  // Both pointers are fetched after the parameters were set, because the channel named full was
  // replaced on the way.
  epg_channel *empty = channel_of("empty");
  epg_channel *full = channel_of("full");
  EXPECT_NE(empty->event_index, nullptr);
  EXPECT_NE(full->event_index, nullptr);  // recreated without one, indexed once switched to the stream
  EXPECT_EQ(full->programs->count, 0);
  EXPECT_EQ(std::pair(full->epg_from_stream, full->keep_epg_in_past_sec), std::pair(uint8_t{1}, 300));

  // However a channel came to take its EPG from the stream, a repeated event is known as one.
  epg_cache_set_default_channel_params(0, 3600);
  // Created while the default says that the EPG does not come from the stream. The next line
  // switches it over, which is the second way for a channel to get its index.
  programs_of("switched");
  epg_cache_set_channel_params("switched", 1, 300);
  for (const char *key : {"full", "switched"}) {
    notices.clear();
    // The first offer is stored and announced. The other two have the same id and version and are
    // found through the index, so they change nothing.
    for (int i = 0; i < 3; i++) offer(key, 1, 1, {t, t + 60, "A", nullptr});
    EXPECT_EQ(channel_of(key)->programs->count, 1) << key;
    EXPECT_EQ(notices.size(), 1u) << key;
  }
  epg_cache_set_all_channels_params(0, 300);
  EXPECT_EQ(channel_of("full")->event_index, nullptr);  // EPG not from the stream knows no event ids
  epg_cache_set_all_channels_params(1, 300);
  notices.clear();
  // Channel and event are as before the switch away from the stream and back. The offer is refused
  // only if the index was rebuilt from the stored records with their versions.
  offer("full", 1, 1, {t, t + 60, "A", nullptr});  // the programs it holds are indexed again
  EXPECT_TRUE(notices.empty());

  epg_cache_clear_channel("full");
  // Clearing an unknown key has no effect and, unlike a query, does not create the channel.
  epg_cache_clear_channel("never");
  EXPECT_EQ(channel_of("full"), nullptr);
  EXPECT_EQ(channel_of("never"), nullptr);
}

// Programs and channels in the whole cache.
std::pair<long, long> cache_size() {
  // Gives the same map at each call, so it can be used here merely to reach it. Walking the keys
  // does not create channels.
  object_by_string_map *channels = epg_cache_initialize();
  const char **keys = object_by_string_map_get_keys(channels);
  long programs = 0;
  const long count = object_by_string_map_size(channels);
  for (long i = 0; i < count; i++) programs += channel_of(keys[i])->programs->count;
  // Frees the array alone. The key strings are still in use by the map.
  free(keys);
  return {programs, count};
}

std::string key_of(int service) { return "8916.1025." + std::to_string(service); }

TEST_F(EpgCache, AWeekOfThreeHundredServicesStaysWhole) {
  const int64_t monday = utc(2026, 1, 5, 0, 0, 0);
  const std::string description(150, 'd');
  testing::internal::CaptureStderr();
  for (int service = 1; service <= 300; service++) {
    const std::string key = key_of(service);
    // 32 programs of 2700 seconds fill a day, so each service gets 224 and the whole cache 67200.
    // That is below the bound of 200000 programs, and the texts come to about 11 MB, below the
    // bound in bytes.
    for (int i = 0; i < 7 * 32; i++) {  // 45-minute programs
      const int64_t start = monday + i * 2700;
      // The ids start at 1, since an event id of 0 would be stored as no id.
      offer(key.c_str(), i + 1, 1, {start, start + 2700, "A programme name", description.c_str()});
    }
  }
  const std::vector<std::string> log = log_messages(testing::internal::GetCapturedStderr());
  EXPECT_EQ(cache_size(), std::make_pair(300L * 7 * 32, 300L));
  // An empty log shows that nothing was cut. The text behind the check is evaluated only on
  // failure, so front() is not called on an empty vector.
  EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(EpgCache, AFloodOfEventsIsCutToTheProgramsThatStartFirst) {
  // Every event on a channel of its own, as a stream of ever new service ids brings them.
  const int64_t t = utc(2026, 1, 5, 0, 0, 0);
  testing::internal::CaptureStderr();
  // One program on each of 240000 channels, each starting a minute after the one before, so the
  // channel number is also the rank by start time.
  for (int i = 0; i < 240000; i++) offer(key_of(i).c_str(), 1, 1, {t + i * 60, t + i * 60 + 60, "A", nullptr});
  std::vector<std::string> log = log_messages(testing::internal::GetCapturedStderr());
  const auto [programs, channels] = cache_size();
  // The cache does not measure at each insertion and may run past its bound by a sixteenth: 200000
  // + 12500 = 212500.
  EXPECT_LE(programs, 200000 + 200000 / 16);
  EXPECT_EQ(programs, channels);  // the channels left without programs are gone
  // Channel 0 has the earliest start and has to stay. Programs furthest in the future go first.
  EXPECT_NE(channel_of(key_of(0).c_str()), nullptr);
  EXPECT_EQ(channel_of(key_of(200000).c_str()), nullptr);  // cut at the first measurement past the bound
  ASSERT_EQ(log.size(), 1u);  // said once
  EXPECT_EQ(log[0].rfind("[epg_cache] more than 200000 programs or 32 MiB: the programs from 2026-", 0), 0u) << log[0];

  // Long texts meet the bound in bytes first.
  chansweep::test::reset_epg_cache();
  // 20000 texts of 4000 bytes are about 80 MB, far beyond 32 MiB, while their number stays far
  // below 200000.
  const std::string description(4000, 'd');
  for (int i = 0; i < 20000; i++) offer("long", i + 1, 1, {t + i * 60, t + i * 60 + 60, "A", description.c_str()});
  // 33554432 / 4000 gives 8388 programs at most, counting the descriptions alone. The lower limit
  // of half that number guards against a cut that throws away too much.
  EXPECT_LT(cache_size().first, (32L << 20) / 4000);
  EXPECT_GT(cache_size().first, (32L << 20) / 4000 / 2);
  EXPECT_EQ(programs_of("long").front(), std::make_tuple(t, t + 60, std::string("A")));
}

TEST_F(EpgCache, HourlyCleanUpDropsProgramsPastTheKeepingPeriod) {
  // Midnight at or before the start of the test, so the times below fall on known hours of the
  // day.
  const int64_t day = wall_start_ - wall_start_ % 86400;
  chansweep::clock::use_virtual(day + 10 * 3600 + 59 * 60);  // 10:59
  const int64_t now = static_cast<int64_t>(day + 10 * 3600 + 59 * 60);
  // Channels take the default when they are created, so this has to come before the first offer.
  // Programs are kept for two hours.
  epg_cache_set_default_channel_params(1, 7200);
  offer("a", 1, 1, {now - 3 * 3600, now - 3 * 3600 + 60, "Old", nullptr});
  // Ends exactly 7200 seconds ago and is dropped, so the limit itself counts as too old. The next
  // program started almost two hours ago but ended 50 seconds ago, and the end decides.
  offer("a", 2, 1, {now - 7201, now - 7200, "Just too old", nullptr});
  offer("a", 3, 1, {now - 7100, now - 50, "Kept", nullptr});
  offer("b", 4, 1, {now, now + 60, "Future", nullptr});

  testing::internal::CaptureStderr();
  epg_cache_callback();
  std::vector<std::string> first = log_messages(testing::internal::GetCapturedStderr());
  // Channel b has nothing to drop and gets no line of its own.
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], "[epg_cache] checking outdated channels...");
  EXPECT_EQ(first[1], "[epg_cache] channel a: 2 old programs deleted (1 left)");
  EXPECT_EQ(first[2], "[epg_cache] checking done in 0.000 sec");
  // The clean-up has to take the ids out of the index as well, as the overlap removal does.
  EXPECT_FALSE(object_by_id_map_contains_key(channel_of("a")->event_index, 1));
  EXPECT_TRUE(object_by_id_map_contains_key(channel_of("a")->event_index, 3));

  chansweep::clock::advance_us(30 * 1000000);  // 10:59:30, same hour
  // Insertion does not look at the age of a program. This one is stored although it is long past,
  // and it waits for the next clean-up.
  offer("a", 5, 1, {now - 3 * 3600 - 60, now - 3 * 3600, "Old again", nullptr});
  testing::internal::CaptureStderr();
  epg_cache_callback();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Just one minute after the first clean-up. What counts is that the clock has entered another
  // hour, not that 3600 seconds have passed.
  chansweep::clock::use_virtual(day + 11 * 3600);  // 11:00
  testing::internal::CaptureStderr();
  epg_cache_callback();
  std::vector<std::string> second = log_messages(testing::internal::GetCapturedStderr());
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[1], "[epg_cache] channel a: 1 old programs deleted (1 left)");
  EXPECT_EQ(programs_of("a"), (std::vector<std::tuple<int64_t, int64_t, std::string>>{{now - 7100, now - 50, "Kept"}}));
}

}  // namespace
