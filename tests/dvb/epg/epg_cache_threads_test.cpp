// The EPG cache shared between threads: inserts, queries and maintenance from two threads, with a
// listener that queries back (run under ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "dvb/epg/epg_cache.h"
#include "tests/support/epg_test_support.hpp"
#include "tests/support/test_env.hpp"
#include "util/clock.hpp"
#include "util/log.h"

namespace {

constexpr int kIterations = 40000;
// Few keys on purpose, so that the threads keep meeting on the same channels.
const char *const kKeys[] = {"1-1-1", "1-1-2", "1-1-3", "1-1-4"};

struct Event {
  int64_t start;
  int64_t end;
  int id;
};

void fill(epg_program *program, const void *data) {
  const auto *event = static_cast<const Event *>(data);
  program->start = event->start;
  program->end = event->end;
  char name[32];
  snprintf(name, sizeof name, "Event %d", event->id);
  // The program may still hold the name from an earlier fill. The local buffer ends with this
  // function, so the name is copied.
  free(program->name);
  program->name = strdup(name);
}

// Atomic because both feeding threads cause insertions, and the listener may run for them at the
// same time.
std::atomic<int> listener_calls{0};
std::atomic<int> listener_found{0};

// Queries back from the listener: the cache lock must already be released.
int query_back(const char *key, int64_t start, int64_t end) {
  listener_calls++;
  // May find nothing, since the other thread can change or clear the channel between the insertion
  // and this query. Freeing null is allowed.
  epg_program *program = epg_cache_get_program_by_time(key, start);
  if (program != nullptr) listener_found++;
  epg_program_free(program);
  int64_t s = 0;
  int64_t e = 0;
  epg_cache_get_next_program_time_range(key, end, &s, &e);
  return 0;
}

// Serialises the log output of the threads. The log calls these two functions around its work.
std::mutex log_mutex;
void lock_log() { log_mutex.lock(); }
void unlock_log() { log_mutex.unlock(); }

// Events of one thread: ids and versions cycle so that inserts, rejections and updates with
// moved times all happen, and the two threads' events overlap each other.
void feed(int thread, int64_t base) {
  for (int i = 0; i < kIterations; i++) {
    const char *key = kKeys[(i + thread) % 4];
    const int id = 1 + (i * 7 + thread * 13) % 60;
    // Ids repeat after 60 rounds and keys after 4, so within 240 rounds a thread offers each of
    // its pairs four times with one version: the first can be stored and the repeats refused.
    const int version = i / 240;
    // Ids are 600 seconds apart and an event lasts 550. The version moves the start by 0, 120 or
    // 240 seconds, so a new version is a real change of times.
    const int64_t start = base + id * 600 + (version % 3) * 120 + thread * 300;
    Event event{start, start + 550, id};
    epg_cache_add_program_if_newer(key, id, version, fill, &event);
    epg_program_free(epg_cache_get_program_by_time(key, start + 10));
    if (i % 50 == 0) {
      epg_program_list *list = epg_program_list_create();
      epg_cache_get_programs(list, nullptr, key, base, base + 86400, 1);
      epg_program_list_free(list);
    }
  }
}

void maintain(int64_t base, const std::string &dump_path) {
  for (int i = 0; i < kIterations / 10; i++) {
    const char *key = kKeys[i % 4];
    int64_t s = 0;
    int64_t e = 0;
    epg_cache_get_prev_program_time_range(key, base + i * 10, &s, &e);
    // Makes the program found one second longer, which marks the list for sorting while others
    // read it. If none was found, s is still 0 and no program here starts at that time.
    epg_cache_set_end_time_for_program(key, s, e + 1);
    if (i % 100 == 0) {
      epg_program_list *list = epg_program_list_create();
      // Lies beyond the last fed event, which ends before base + 37100.
      epg_program_list_add(list, epg_program_create(base + 90000 + i, base + 90000 + i + 5, "Bulk", nullptr));
      epg_cache_add_programs(key, list);
      epg_program_list_free(list);
    }
    if (i % 500 == 0) epg_cache_clear_channel(key);
    // Switches the source back and forth: 0 at i = 0, 1400 and 2800, and 1 at 700, 2100 and 3500.
    if (i % 700 == 0) epg_cache_set_channel_params(key, i % 1400 == 0 ? 0 : 1, 3600);
    if (i % 900 == 0) {
      // The clean-up runs once per hour of the clock, so the clock has to move for the callback to
      // do any work.
      chansweep::clock::advance_us(int64_t{3600} * 1000000);
      epg_cache_callback();
    }
    if (i % 1000 == 0) epg_cache_dump_all(dump_path.c_str());
  }
}

TEST(EpgCacheThreads, InsertAndQueryFromTwoThreadsWithAListenerThatQueriesBack) {
  chansweep::clock::use_virtual();
  chansweep::test::reset_epg_cache();
  // Set before the threads start, so that no line is logged without the lock.
  log_set_lock_functions(lock_log, unlock_log);
  epg_cache_set_update_listener(query_back);
  const int64_t base = static_cast<int64_t>(chansweep::clock::kVirtualWallStart);
  const std::string dump_path = chansweep::test::make_temp_dir("threads") + "/epg.txt";

  // base needs no capture, being a constant integer with a constant initial value. The path is
  // captured by reference and outlives both threads, which are joined below.
  std::thread first([] { feed(0, base); });
  std::thread second([&dump_path] {
    feed(1, base);
    maintain(base, dump_path);
  });
  maintain(base, dump_path);
  first.join();
  second.join();

  EXPECT_GT(listener_calls.load(), 0);
  EXPECT_GT(listener_found.load(), 0);
  // Whatever the interleaving, every reader sees a sorted list without overlaps.
  for (const char *key : kKeys) {
    epg_program_list *list = epg_program_list_create();
    epg_cache_get_programs(list, nullptr, key, INT32_MIN, INT32_MAX, 0);
    for (int i = 1; i < list->count; i++) {
      EXPECT_LE(list->items[i - 1]->start, list->items[i]->start) << key;
      // Equality is allowed: a program may start in the second the previous one ends.
      EXPECT_LE(list->items[i - 1]->end, list->items[i]->start) << key;
    }
    epg_program_list_free(list);
  }
  // The listener and the lock functions are process-wide and would otherwise stay in force for
  // later tests.
  epg_cache_set_update_listener(nullptr);
  log_set_lock_functions(nullptr, nullptr);
  chansweep::test::reset_epg_cache();
}

}  // namespace
