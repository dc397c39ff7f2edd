// The EPG cache: programs per channel from EIT events (ETSI EN 300 468 clause 5.2.4) or from a
// host, kept sorted by start without overlaps, with version bookkeeping, queries and a text dump.
#include "dvb/epg/epg_cache.h"
#include "dvb/epg/epg_cache.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "util/clock.hpp"
#include "util/log.h"
#include "util/memory.hpp"

// The records host programs read: 64-bit seconds first, the same offsets on every target up to
// the pointers (the C view repeats these).
static_assert(std::is_standard_layout_v<epg_program> && std::is_standard_layout_v<epg_program_record>);
static_assert(offsetof(epg_program, start) == 0 && sizeof(epg_program::start) == 8);
static_assert(offsetof(epg_program, end) == 8 && sizeof(epg_program::end) == 8);
static_assert(offsetof(epg_program, name) == 16);
static_assert(offsetof(epg_program, description) == 16 + sizeof(void *));
static_assert(sizeof(epg_program) == 16 + 2 * sizeof(void *));
static_assert(offsetof(epg_program_record, start) == 0 && sizeof(epg_program_record::start) == 8);
static_assert(offsetof(epg_program_record, end) == 8 && sizeof(epg_program_record::end) == 8);
static_assert(offsetof(epg_program_record, name) == 16);
static_assert(offsetof(epg_program_record, description) == 16 + sizeof(void *));
static_assert(offsetof(epg_program_record, event_id) == 16 + 2 * sizeof(void *));
static_assert(offsetof(epg_program_record, version) == 20 + 2 * sizeof(void *));
// With 8-byte pointers the fields lie at 0, 8, 16, 24, 32 and 36, so created lands on 40. With
// 4-byte pointers name and description take 16 to 23, event_id 24 and version 28, so created lands
// on 32.
static_assert(offsetof(epg_program_record, created) == (sizeof(void *) == 8 ? 40 : 32));
static_assert(sizeof(epg_program_record) == (sizeof(void *) == 8 ? 48 : 40));

namespace {

using chansweep::copy_text;

// Guards every item below and all channels. Not recursive: fill functions must not call back.
std::mutex epg_mutex;
// Owns the channels, which are released through channel_free. Stays null until channels_locked
// first runs, so code here reaches it through that function.
object_by_string_map *epg_channel_by_id = nullptr;
// Read under the lock into a Notice and called only after the lock is released.
epg_cache_update_listener_function epg_cache_update_listener = nullptr;
bool epg_cache_default_epg_from_stream = true;
int epg_cache_default_keep_epg_in_past_sec = 86400;
// Wall-clock seconds of the last sweep in epg_cache_callback. The initial 0 lets the first call
// sweep.
int64_t epg_cache_last_check_outdate_tm_sec = 0;

// The cache is bounded whatever the stream sends: at most kMaxRecords programs and kMaxBytes in
// all, by an estimate of what the records, their texts, the event index and the channels take.
// Counting exactly at every change would reach into every path that frees a record; instead,
// additions spend an allowance, and when it runs out the cache is measured and, when over a
// bound, cut to 15/16 of it, so that the next measurement is a sixteenth of a bound away.
constexpr int64_t kMaxRecords = 200000;
constexpr int64_t kMaxBytes = int64_t{32} << 20;
constexpr int64_t kMallocOverhead = 2 * sizeof(size_t);
constexpr int64_t kMapNodeCost = 4 * sizeof(void *) + kMallocOverhead;
// With 8-byte pointers and size_t this is 48 + 16 + 48 + 16 + 8 + 8 = 144 bytes for a record,
// before its texts.
constexpr int64_t kRecordCost = sizeof(epg_program_record) + kMallocOverhead + kMapNodeCost + 2 * sizeof(void *) +
                                sizeof(int64_t) + sizeof(void *);
constexpr int64_t kChannelCost = sizeof(epg_channel) + sizeof(epg_program_record_list) + 4 * sizeof(void *) +
                                 2 * kMapNodeCost + sizeof(std::string) + 64 + 6 * kMallocOverhead;
// Both allowances start at the full bound because the cache starts empty. They may go below zero;
// keep_within_bounds then measures and sets them anew.
int64_t records_allowance = kMaxRecords;
int64_t bytes_allowance = kMaxBytes;
bool bound_reported = false;  // until the cache is emptied

constexpr int kInitialCapacity = 4;


char *copy_optional_text(const char *text) { return text == nullptr ? nullptr : copy_text(text); }

// The memory is zeroed, so pointers start as null and can go straight to free or realloc. Running
// out of memory aborts, so callers don't test the result.
template <typename T>
T *new_record() {
  T *record = static_cast<T *>(calloc(1, sizeof(T)));
  if (record == nullptr) abort();
  return record;
}

// A programming error by the caller (an index outside the list, a missing key or record).
void require(bool condition) {
  if (!condition) abort();
}

// Both growable arrays: a capacity of 0 becomes what is needed, otherwise twice plus one until
// it suffices.
template <typename List>
void list_reserve(List *list, int needed) {
  // From a capacity of 4, a need of 5 gives 9, and a need of 10 gives 19. From 0 the first add
  // gives 1, then 3, then 7.
  if (list->capacity >= needed) return;
  int capacity = list->capacity;
  if (capacity == 0) {
    capacity = needed;
  } else {
    while (capacity < needed) capacity = capacity * 2 + 1;
  }
  // A fresh list has null items, for which realloc acts as malloc.
  auto *items = static_cast<decltype(list->items)>(realloc(list->items, sizeof(*list->items) * static_cast<size_t>(capacity)));
  if (items == nullptr) abort();
  list->items = items;
  list->capacity = capacity;
}

template <typename List>
List *list_create(int capacity) {
  // A capacity of zero or less leaves items null until the first add.
  List *list = new_record<List>();
  if (capacity > 0) list_reserve(list, capacity);
  return list;
}

// The list takes over the item: list_clear and list_free later release it through the given
// function.
template <typename List, typename Item>
void list_add(List *list, Item *item) {
  require(list != nullptr);
  list_reserve(list, list->count + 1);
  list->items[list->count++] = item;
}

// Releases the items but keeps the array and its capacity, so the list can be filled again.
template <typename List, typename Item>
void list_clear(List *list, void (*release)(Item *)) {
  require(list != nullptr);
  for (int i = 0; i < list->count; i++) release(list->items[i]);
  list->count = 0;
}

template <typename List, typename Item>
void list_free(List *list, void (*release)(Item *)) {
  // Null is accepted here, while list_clear aborts on it, so this test has to come first.
  if (list == nullptr) return;
  list_clear(list, release);
  free(list->items);
  free(list);
}

// Counts the terminator and the allocation overhead: a text of 4 characters costs 4 + 1 + 16 = 21
// with an 8-byte size_t. An absent text costs nothing.
int64_t text_cost(const char *text) {
  return text != nullptr ? static_cast<int64_t>(strlen(text)) + 1 + kMallocOverhead : 0;
}

int64_t record_cost(const epg_program_record *record) {
  return kRecordCost + text_cost(record->name) + text_cost(record->description);
}

void record_free(epg_program_record *record) {
  if (record == nullptr) return;
  free(record->name);
  free(record->description);
  free(record);
}

// False for null, empty and all-blank texts. The cast matters because isspace is undefined for
// negative char values other than EOF.
bool has_visible_char(const char *text) {
  if (text == nullptr) return false;
  for (; *text != '\0'; text++) {
    if (isspace(static_cast<unsigned char>(*text)) == 0) return true;
  }
  return false;
}

// Two absent texts are equal; an absent and a present one differ.
bool same_optional_text(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

// The program list owns the records and the event index only borrows them, so the index is freed
// with no release function. Passing one would free each indexed record twice.
void channel_free(void *object) {
  auto *channel = static_cast<epg_channel *>(object);
  epg_program_record_list_free(channel->programs);
  object_by_id_map_free(channel->event_index, nullptr);
  free(channel);
}

// The channel map, made on first need so that no operation depends on the order of start-up.
object_by_string_map *channels_locked() {
  if (epg_channel_by_id == nullptr) epg_channel_by_id = object_by_string_map_create();
  return epg_channel_by_id;
}

// Sets where the channel's EPG comes from. Only EPG from the stream knows its events by id, so the
// event index exists exactly then; a channel switched to the stream indexes what it holds.
void set_epg_from_stream(epg_channel *channel, bool from_stream) {
  channel->epg_from_stream = from_stream ? 1 : 0;
  if (!from_stream) {
    object_by_id_map_free(channel->event_index, nullptr);
    channel->event_index = nullptr;
    return;
  }
  // An index that already exists is kept up to date by the add and unindex paths, so it need not
  // be rebuilt.
  if (channel->event_index != nullptr) return;
  channel->event_index = object_by_id_map_create();
  const epg_program_record_list *programs = channel->programs;
  for (int i = 0; i < programs->count; i++) {
    epg_program_record *record = programs->items[i];
    // Programs added by a host carry event id -1 and stay out of the index.
    if (record != nullptr && record->event_id > 0) {
      object_by_id_map_put(channel->event_index, record->event_id, record, nullptr);
    }
  }
}

// Never returns null: an unknown key creates an empty channel with the current defaults, even when
// the caller only wants to read. The caller holds the lock.
epg_channel *epg_cache_get_channel(const char *key) {
  require(key != nullptr);
  object_by_string_map *channels = channels_locked();
  auto *channel = static_cast<epg_channel *>(object_by_string_map_get(channels, key));
  if (channel != nullptr) return channel;
  channel = new_record<epg_channel>();
  bytes_allowance -= kChannelCost;
  channel->programs = epg_program_record_list_create();
  channel->needs_sort = 0;
  // Must follow the creation of programs, because switching to the stream walks that list.
  set_epg_from_stream(channel, epg_cache_default_epg_from_stream);
  channel->keep_epg_in_past_sec = epg_cache_default_keep_epg_in_past_sec;
  channel->updated = chansweep::clock::monotonic_us();
  object_by_string_map_put(channels, key, channel, channel_free);
  return channel;
}

// Calls visit(key, channel) for every channel in key order; the caller holds the lock.
template <typename Visit>
void for_each_channel(Visit visit) {
  // The keys are listed before the first visit, so a visit must not remove channels, or a later
  // key would no longer find its channel. That is why cut_to removes them only after the walk has
  // ended.
  object_by_string_map *channels = channels_locked();
  const char **keys = object_by_string_map_get_keys(channels);
  const int count = object_by_string_map_size(channels);
  for (int i = 0; i < count; i++) visit(keys[i], static_cast<epg_channel *>(object_by_string_map_get(channels, keys[i])));
  free(keys);
}

// Drops a record from the channel's event index when the index holds this very record.
void unindex_record(epg_channel *channel, const epg_program_record *record) {
  if (channel->event_index == nullptr || record->event_id <= 0) return;
  // Two records can carry the same event id, for instance after indexing was switched off and on
  // again. The comparison keeps the removal of one from dropping the entry of the other.
  if (object_by_id_map_get(channel->event_index, record->event_id) == record) {
    object_by_id_map_remove(channel->event_index, record->event_id, nullptr);
  }
}

// Orders by start; empty slots last.
bool compare_epg_program_records(const epg_program_record *a, const epg_program_record *b) {
  // Two empty slots compare as equal, which the strict ordering needed by stable_sort requires.
  if (a == nullptr || b == nullptr) return a != nullptr && b == nullptr;
  return a->start < b->start;
}

// Removes the empty slots, keeping the order.
void compact_programs(epg_program_record_list *list) {
  int kept = 0;
  for (int i = 0; i < list->count; i++) {
    if (list->items[i] != nullptr) list->items[kept++] = list->items[i];
  }
  list->count = kept;
}

// Adding only appends and sets needs_sort; the order is restored here, before the next read.
// Afterwards the list is sorted by start, has no empty slots, and no record starts before the
// previous one ends. Binary search and the loops that dereference every slot rely on this.
void epg_channel_ensure_programs_sorted(epg_channel *channel) {
  if (channel->needs_sort == 0) return;
  epg_program_record_list *list = channel->programs;
  if (list->count < 2) {
    channel->needs_sort = 0;
    return;
  }
  // Stable, so records with equal starts keep their order of insertion.
  std::stable_sort(list->items, list->items + list->count, compare_epg_program_records);
  // Empty slots sort last, so an empty first slot means that the list holds no record at all.
  if (list->items[0] == nullptr) {
    list->count = 0;
    channel->needs_sort = 0;
    return;
  }
  bool removed = false;
  int kept = 0;
  for (int i = 1; i < list->count; i++) {
    epg_program_record *record = list->items[i];
    if (record == nullptr) {
      // The sorted tail is empty from here on, and slots between kept and i belong to losers
      // already cleared. So kept is the last live record.
      list->count = kept + 1;
      break;
    }
    // Comparing with the last survivor is enough. If it loses, the record replacing it starts no
    // earlier, so it can't reach back into the survivor before.
    epg_program_record *previous = list->items[kept];
    if (record->start < previous->end) {
      // Overlap: the record created later is the more recent information.
      int loser = record->created > previous->created ? kept : i;
      // The index entry has to go first: unindex_record reads the record's event id, and the index
      // would otherwise keep a pointer to freed memory. Example: 100-200 created at 1 and 150-250
      // created at 2 overlap since 150 < 200, so the first is dropped. With equal creation times
      // the later one in the list is dropped.
      unindex_record(channel, list->items[loser]);
      record_free(list->items[loser]);
      // The slot is only cleared, so that i and kept stay valid during the walk; compact_programs
      // closes the gaps at the end.
      list->items[loser] = nullptr;
      removed = true;
      if (loser == kept) kept = i;
    } else {
      kept = i;
    }
  }
  if (removed) compact_programs(list);
  channel->needs_sort = 0;
}

// The channel named by key, made when new, sorted for reading; the caller holds the lock.
epg_channel *sorted_channel(const char *key) {
  epg_channel *channel = epg_cache_get_channel(key);
  epg_channel_ensure_programs_sorted(channel);
  return channel;
}

// Returns a copy, which the caller can keep after the lock is released and the record is gone.
epg_program *program_from_record(const epg_program_record *record) {
  return epg_program_create(record->start, record->end, record->name, record->description);
}

// Moves the times and texts of the program into the record; the program is left without texts.
void take_program_into(epg_program_record *record, epg_program *program) {
  record->start = program->start;
  record->end = program->end;
  free(record->name);
  free(record->description);
  record->name = program->name;
  record->description = program->description;
  // Clearing the pointers passes ownership on; otherwise epg_program_free would free texts the
  // record now uses.
  program->name = nullptr;
  program->description = nullptr;
}

// What the listener is to be told, gathered under the lock and delivered by notify after it. Since
// the mutex is not recursive, this lets a listener call back into the cache. The default range of
// -1 to -1 stands for a channel without programs.
struct Notice {
  epg_cache_update_listener_function listener = nullptr;
  int64_t start = -1;
  int64_t end = -1;
};

void notify(const char *key, const Notice &notice) {
  if (notice.listener != nullptr) notice.listener(key, notice.start, notice.end);
}

void format_start(char *out, size_t size, int64_t start) {
  struct tm tm;
  chansweep::clock::utc_tm(start, &tm);
  if (tm.tm_sec != 0) {
    snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
  } else {
    snprintf(out, size, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min);
  }
}

// Needs a sorted channel, since each slot is dereferenced and only sorting removes the empty ones.
// A length of 5430 seconds prints as 90:30.
void dump_channel(FILE *file, const char *key, const epg_channel *channel) {
  const epg_program_record_list *list = channel->programs;
  fprintf(file, "Channel %s: %d programs\n", key, list->count);
  for (int i = 0; i < list->count; i++) {
    const epg_program_record *record = list->items[i];
    char start_text[64];
    format_start(start_text, sizeof start_text, record->start);
    const long long length = record->end - record->start;
    fprintf(file, "Program #%d; event_id: %d, version: %d, start: %s, length: %lld:%02lld, name: '%s', description:\n",
            i + 1, record->event_id, record->version, start_text, length / 60, length % 60, record->name);
    fprintf(file, "%s\n", record->description != nullptr ? record->description : "(null)");
  }
}

// Removes the records that started before the channel's past-keeping period; returns how many.
int drop_old_programs(epg_channel *channel, int64_t now) {
  // Sorting first puts the outdated records in one run at the front, so the scan can stop at the
  // first recent one.
  epg_channel_ensure_programs_sorted(channel);
  epg_program_record_list *list = channel->programs;
  // With now at 1000000 and 86400 seconds kept, the limit is 913600: a start of 913599 goes, one
  // of 913600 stays. The end time plays no part.
  const int64_t limit = now - channel->keep_epg_in_past_sec;
  int old = 0;
  while (old < list->count && list->items[old]->start < limit) old++;
  if (old == 0) return 0;
  for (int i = 0; i < old; i++) {
    unindex_record(channel, list->items[i]);
    record_free(list->items[i]);
  }
  memmove(list->items, list->items + old, sizeof(*list->items) * static_cast<size_t>(list->count - old));
  list->count -= old;
  return old;
}

// One program as the bound sees it.
struct Holding {
  int64_t start;
  int64_t created;
  epg_program_record *record;
  uint32_t channel;  // index into the channels walked
  uint32_t cost;
};

// Keeps the programs a viewer needs first, those that start soonest (on a tie, the older
// information), within the targets; drops the others, and the channels left empty. Returns the
// start from which programs were dropped; *records and *bytes receive what is kept.
int64_t cut_to(std::vector<Holding> &held, const std::vector<std::string> &keys,
               const std::vector<epg_channel *> &channels, int64_t *records, int64_t *bytes) {
  // The targets are 187500 records and 31457280 bytes (30 MiB).
  const int64_t target_records = kMaxRecords / 16 * 15;
  const int64_t target_bytes = kMaxBytes / 16 * 15;
  std::sort(held.begin(), held.end(), [](const Holding &a, const Holding &b) {
    if (a.start != b.start) return a.start < b.start;
    return a.created < b.created;
  });
  // Marks the channels that already have a kept record, so that the fixed cost of a channel is
  // charged once, with its first one.
  std::vector<uint8_t> counted(channels.size(), 0);
  int64_t kept_bytes = 0;
  size_t kept = 0;
  for (; kept < held.size() && static_cast<int64_t>(kept) < target_records; kept++) {
    const Holding &h = held[kept];
    const int64_t more = h.cost + (counted[h.channel] ? 0 : kChannelCost);
    // Stops at the first program that doesn't fit, even if a smaller one later would. What is
    // dropped is thus one unbroken tail of the sorted order, which a single start can describe.
    if (kept_bytes + more > target_bytes) break;
    kept_bytes += more;
    counted[h.channel] = 1;
  }
  *records = static_cast<int64_t>(kept);
  *bytes = kept_bytes;
  const int64_t from = kept < held.size() ? held[kept].start : INT64_MAX;
  std::vector<epg_program_record *> dropped;
  dropped.reserve(held.size() - kept);
  for (size_t i = kept; i < held.size(); i++) dropped.push_back(held[i].record);
  // Gives back the large array before the next step; the records to drop were copied out above.
  // From here on held is empty and must not be indexed with kept.
  std::vector<Holding>().swap(held);
  // Ordered by address, as the binary search below requires.
  std::sort(dropped.begin(), dropped.end());
  for (size_t c = 0; c < channels.size(); c++) {
    epg_channel *channel = channels[c];
    epg_program_record_list *list = channel->programs;
    int left = 0;
    for (int i = 0; i < list->count; i++) {
      epg_program_record *record = list->items[i];
      if (record != nullptr && std::binary_search(dropped.begin(), dropped.end(), record)) {
        unindex_record(channel, record);
        record_free(record);
      } else {
        // Kept records move down in their present order, so the channel's needs_sort flag stays
        // correct.
        list->items[left++] = record;
      }
    }
    list->count = left;
    if (left == 0) {
      // Frees the channel together with its list, so neither may be touched after this. The key
      // comes from the caller's own copy, not from the map entry being removed.
      object_by_string_map_remove(channels_locked(), keys[c].c_str(), channel_free);
    } else if (!counted[c]) {
      *bytes += kChannelCost;  // held only empty slots
    }
  }
  return from;
}

// Measures the cache once the allowance is spent, and cuts it when it is over a bound; the
// caller holds the lock.
void keep_within_bounds() {
  // The usual way out, which makes a call cheap: the whole cache is walked only once an allowance
  // has gone below zero.
  if (records_allowance >= 0 && bytes_allowance >= 0) return;
  std::vector<std::string> keys;
  std::vector<epg_channel *> channels;
  std::vector<Holding> held;
  int64_t bytes = 0;
  for_each_channel([&](const char *key, epg_channel *channel) {
    const uint32_t index = static_cast<uint32_t>(channels.size());
    // Copied because cut_to uses the keys after this walk, while it removes entries from the map.
    keys.emplace_back(key);
    channels.push_back(channel);
    bytes += kChannelCost;
    const epg_program_record_list *list = channel->programs;
    for (int i = 0; i < list->count; i++) {
      epg_program_record *record = list->items[i];
      if (record == nullptr) continue;
      const int64_t cost = record_cost(record);
      bytes += cost;
      held.push_back({record->start, record->created, record, index, static_cast<uint32_t>(cost)});
    }
  });
  int64_t records = static_cast<int64_t>(held.size());
  if (records > kMaxRecords || bytes > kMaxBytes) {
    const int64_t from = cut_to(held, keys, channels, &records, &bytes);
    if (!bound_reported) {
      bound_reported = true;
      char start_text[64];
      format_start(start_text, sizeof start_text, from);
      log_print("[epg_cache] more than %lld programs or %lld MiB: the programs from %s on are dropped",
                static_cast<long long>(kMaxRecords), static_cast<long long>(kMaxBytes >> 20), start_text);
    }
  }
  // The floor of a sixteenth, 12500 records, keeps a nearly full cache from being measured at each
  // addition. After 195000 records are measured the allowance is 12500 rather than 5000, so the
  // count can pass the bound before the next measurement.
  records_allowance = std::max(kMaxRecords - records, kMaxRecords / 16);
  bytes_allowance = std::max(kMaxBytes - bytes, kMaxBytes / 16);
}

}  // namespace

// The lock is held through all visits, so visit must not call the cache's functions, which would
// lock again. The key and record references hold only during the call.
void chansweep::epg_cache_visit(const std::function<void(const char *key, const epg_program_record &record)> &visit) {
  std::lock_guard<std::mutex> lock(epg_mutex);
  for_each_channel([&visit](const char *key, epg_channel *channel) {
    epg_channel_ensure_programs_sorted(channel);
    const epg_program_record_list *list = channel->programs;
    for (int i = 0; i < list->count; i++) visit(key, *list->items[i]);
  });
}

extern "C" {

// Copies both texts. A null name becomes an empty one, while a null description stays null, so
// readers must expect that.
epg_program *epg_program_create(int64_t start, int64_t end, const char *name, const char *description) noexcept {
  auto *program = new_record<epg_program>();
  program->start = start;
  program->end = end;
  program->name = copy_text(name != nullptr ? name : "");
  program->description = copy_optional_text(description);
  return program;
}

void epg_program_free(epg_program *program) noexcept {
  if (program == nullptr) return;
  free(program->name);
  free(program->description);
  free(program);
}

epg_program_list *epg_program_list_create(void) noexcept { return list_create<epg_program_list>(kInitialCapacity); }

epg_program_list *epg_program_list_create_with_capacity(int capacity) noexcept {
  return list_create<epg_program_list>(capacity);
}

void epg_program_list_add(epg_program_list *list, epg_program *program) noexcept { list_add(list, program); }

// Replaces an existing slot and can't append. The old program is freed unless it is the very one
// being stored, which would otherwise be left dangling.
void epg_program_list_set(epg_program_list *list, int index, epg_program *program) noexcept {
  require(list != nullptr && index >= 0 && index < list->count);
  if (list->items[index] != program) epg_program_free(list->items[index]);
  list->items[index] = program;
}

// Frees the program, closes the gap and returns the new count.
int epg_program_list_remove(epg_program_list *list, int index) noexcept {
  require(list != nullptr && index >= 0 && index < list->count);
  epg_program_free(list->items[index]);
  memmove(list->items + index, list->items + index + 1, sizeof(*list->items) * static_cast<size_t>(list->count - index - 1));
  return --list->count;
}

int epg_program_list_remove_last(epg_program_list *list) noexcept {
  require(list != nullptr);
  if (list->count == 0) return 0;
  epg_program_free(list->items[--list->count]);
  return list->count;
}

void epg_program_list_clear(epg_program_list *list) noexcept { list_clear(list, epg_program_free); }

void epg_program_list_free(epg_program_list *list) noexcept { list_free(list, epg_program_free); }

epg_program_record_list *epg_program_record_list_create(void) noexcept {
  return list_create<epg_program_record_list>(kInitialCapacity);
}

void epg_program_record_list_add(epg_program_record_list *list, epg_program_record *record) noexcept {
  list_add(list, record);
}

void epg_program_record_list_clear(epg_program_record_list *list) noexcept { list_clear(list, record_free); }

void epg_program_record_list_free(epg_program_record_list *list) noexcept { list_free(list, record_free); }

// Returns the index of the last record that starts at or before t, or -1 when there is none. For
// 100-200, 300-400 and 500-600, t = 99 gives -1, 250 gives 0 and 700 gives 2. A hit may therefore
// have ended already, and callers compare the end themselves. The list must be sorted, without
// overlaps or empty slots.
int epg_program_list_bsearch(int64_t t, const epg_program_record_list *list) noexcept {
  require(list != nullptr);
  const int count = list->count;
  if (count == 0) return -1;
  epg_program_record *const *items = list->items;
  if (count == 1) return t < items[0]->start ? -1 : 0;
  if (t < items[0]->start) return -1;
  if (t < items[0]->end) return 0;
  const int last = count - 1;
  if (t >= items[last]->start) return last;
  int lo = 0;
  int hi = last;
  // At each step items[lo] starts at or before t and items[hi] after it; the tests above establish
  // this for the two ends. For t = 250 in the example, mid is 1, 250 < 300 moves hi to 1, and lo =
  // 0 is returned.
  while (hi - lo > 1) {
    int mid = (lo + hi) / 2;
    if (t < items[mid]->start) {
      hi = mid;
    } else {
      lo = mid;
      // Without overlaps, a record that contains t is the only candidate, so the search can end
      // early.
      if (t < items[mid]->end) break;
    }
  }
  return lo;
}

object_by_string_map *epg_cache_initialize(void) noexcept {
  std::lock_guard<std::mutex> lock(epg_mutex);
  return channels_locked();
}

// Looks the event up by id first and calls fill only when the version is new, so a repeated event
// costs no parsing. fill runs with the lock held; the listener runs after it is released.
void epg_cache_add_program_if_newer(const char *key, int event_id, int version, epg_cache_fill_function fill,
                                    const void *event) noexcept {
  require(fill != nullptr);
  Notice notice;
  {
    std::lock_guard<std::mutex> lock(epg_mutex);
    // Must come before the channel is looked up, because a cut can free channels and would leave
    // the pointer dangling.
    keep_within_bounds();
    epg_channel *channel = epg_cache_get_channel(key);
    // An event without a positive id is never indexed, so each such call adds a record;
    // overlapping ones are settled at the next sort.
    if (event_id <= 0) event_id = -1;
    epg_program_record *found = nullptr;
    if (event_id > 0 && channel->event_index != nullptr) {
      found = static_cast<epg_program_record *>(object_by_id_map_get(channel->event_index, event_id));
      if (found != nullptr && found->version >= version) return;
    }
    // The start and end of -1 make the check below fail if fill leaves the times unset.
    epg_program *program = epg_program_create(-1, -1, "", "");
    fill(program, event);
    if (program->start <= 0 || program->start >= program->end || !has_visible_char(program->name)) {
      log_print("[epg_cache] add_program_if_newer: invalid new program data: %lld, %lld, %s",
                static_cast<long long>(program->start), static_cast<long long>(program->end),
                program->name != nullptr ? program->name : "(null)");
      epg_program_free(program);
      return;
    }
    epg_program_record *record = found;
    bool changed = true;
    if (found != nullptr) {
      // Stored even if nothing else differs, so that the same version is turned away above next
      // time.
      found->version = version;
      // Charged before the texts are moved, since take_program_into leaves the program without
      // any. The replaced texts are not credited, which only brings the next measurement forward.
      bytes_allowance -= text_cost(program->name) + text_cost(program->description);
      // Changed times can break the order or cause an overlap, so the list must be sorted again.
      // Changed texts alone, in the next branch, only renew the update time.
      if (found->start != program->start || found->end != program->end) {
        take_program_into(found, program);
        channel->updated = chansweep::clock::monotonic_us();
        channel->needs_sort = 1;
      } else if (strcmp(found->name, program->name) != 0 ||
                 !same_optional_text(found->description, program->description)) {
        take_program_into(found, program);
        channel->updated = chansweep::clock::monotonic_us();
      } else {
        changed = false;
      }
    } else {
      record = new_record<epg_program_record>();
      take_program_into(record, program);
      record->event_id = event_id;
      record->version = version;
      // Decides which record survives when two overlap in epg_channel_ensure_programs_sorted.
      record->created = chansweep::clock::monotonic_us();
      epg_program_record_list_add(channel->programs, record);
      records_allowance--;
      // Comes after the texts have moved in, because record_cost measures them.
      bytes_allowance -= record_cost(record);
      if (event_id > 0 && channel->event_index != nullptr) {
        object_by_id_map_put(channel->event_index, event_id, record, nullptr);
      }
      channel->updated = chansweep::clock::monotonic_us();
      channel->needs_sort = 1;
    }
    // Frees just the shell when the texts were moved, and the texts too when nothing had changed.
    epg_program_free(program);
    if (!changed) return;
    // Copies the times while the lock is held, as another thread may free the record once it is
    // released.
    notice = {epg_cache_update_listener, record->start, record->end};
  }
  notify(key, notice);
}

// Returns 1 when the file was fully written and 0 otherwise. The lock is held while writing, so
// the dump is one consistent state and other cache calls wait for it.
int epg_cache_dump_all(const char *path) noexcept {
  require(path != nullptr);
  FILE *file = fopen(path, "w");
  if (file == nullptr) {
    log_print("[epg_cache] failed to dump to '%s': %s", path, strerror(errno));
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(epg_mutex);
    for_each_channel([file](const char *key, epg_channel *channel) {
      epg_channel_ensure_programs_sorted(channel);
      dump_channel(file, key, channel);
    });
  }
  // A short write (a full disk) must not pass for a saved guide.
  const bool write_failed = ferror(file) != 0;
  // fclose stands first in the condition, so the file is closed whether or not an earlier write
  // failed. It also flushes buffered data and can itself report the failure.
  if (fclose(file) != 0 || write_failed) {
    log_print("[epg_cache] failed to dump to '%s': %s", path, strerror(errno));
    return 0;
  }
  log_print("[epg_cache] saved to '%s'", path);
  return 1;
}

// Copies the programs, so the caller keeps its list. A null or empty list still creates the
// channel, renews its update time and notifies the listener.
void epg_cache_add_programs(const char *key, const epg_program_list *programs) noexcept {
  Notice notice;
  {
    std::lock_guard<std::mutex> lock(epg_mutex);
    keep_within_bounds();
    epg_channel *channel = epg_cache_get_channel(key);
    const int given = programs != nullptr ? programs->count : 0;
    for (int i = 0; i < given; i++) {
      const epg_program *program = programs->items[i];
      auto *record = new_record<epg_program_record>();
      record->start = program->start;
      record->end = program->end;
      record->name = copy_text(program->name != nullptr ? program->name : "");
      record->description = copy_optional_text(program->description);
      // Marks a record that has no event id, so it is never indexed or matched to an event from
      // the stream.
      record->event_id = -1;
      record->version = -1;
      record->created = chansweep::clock::monotonic_us();
      epg_program_record_list_add(channel->programs, record);
      records_allowance--;
      bytes_allowance -= record_cost(record);
    }
    channel->updated = chansweep::clock::monotonic_us();
    channel->needs_sort = 1;
    const epg_program_record_list *list = channel->programs;
    notice.listener = epg_cache_update_listener;
    if (list->count > 0) {
      const epg_program_record *last = list->items[list->count - 1];
      notice.start = list->items[0]->start;
      // Falls back to the start when the last program has no positive end time.
      notice.end = last->end > 0 ? last->end : last->start;
    }
  }
  notify(key, notice);
}

// Appends copies to out_list without clearing it; the list then owns them. A program matches when
// it starts in the window from (included) to to (excluded). Bit 0 of flags also admits one that
// ends inside: for 100 to 200, a program 50-150 needs the flag, and 50-250 matches neither way.
void epg_cache_get_programs(epg_program_list *out_list, int64_t *out_updated, const char *key, int64_t from, int64_t to,
                            int flags) noexcept {
  require(out_list != nullptr);
  std::lock_guard<std::mutex> lock(epg_mutex);
  epg_channel *channel = sorted_channel(key);
  const epg_program_record_list *list = channel->programs;
  for (int i = 0; i < list->count; i++) {
    const epg_program_record *record = list->items[i];
    bool match = from <= record->start && record->start < to;
    if ((flags & 1) != 0 && from < record->end && record->end <= to) match = true;
    if (match) epg_program_list_add(out_list, program_from_record(record));
  }
  if (out_updated != nullptr) *out_updated = channel->updated;
}

// The caller frees the result. Null means that t lies before the first program, in a gap or after
// the last one.
epg_program *epg_cache_get_program_by_time(const char *key, int64_t t) noexcept {
  std::lock_guard<std::mutex> lock(epg_mutex);
  epg_channel *channel = sorted_channel(key);
  const int i = epg_program_list_bsearch(t, channel->programs);
  if (i < 0) return nullptr;
  const epg_program_record *record = channel->programs->items[i];
  if (record->start <= t && t < record->end) return program_from_record(record);
  return nullptr;
}

int epg_cache_get_prev_program_time_range(const char *key, int64_t t, int64_t *start, int64_t *end) noexcept {
  require(start != nullptr && end != nullptr);
  std::lock_guard<std::mutex> lock(epg_mutex);
  epg_channel *channel = sorted_channel(key);
  int i = epg_program_list_bsearch(t, channel->programs);
  if (i < 0) return 0;
  const epg_program_record *record = channel->programs->items[i];
  // While a program is running at t, the previous one is its neighbour below; in a gap, the record
  // found has already ended and is itself the previous one. For 100-200 and 300-400, t = 350 and t
  // = 250 both give 100-200.
  if (record->start <= t && t < record->end) {
    if (i == 0) return 0;
    record = channel->programs->items[i - 1];
  }
  *start = record->start;
  *end = record->end;
  return record->end > 0 ? 1 : 0;
}

int epg_cache_get_next_program_time_range(const char *key, int64_t t, int64_t *start, int64_t *end) noexcept {
  require(start != nullptr && end != nullptr);
  std::lock_guard<std::mutex> lock(epg_mutex);
  epg_channel *channel = sorted_channel(key);
  const epg_program_record_list *list = channel->programs;
  const int i = epg_program_list_bsearch(t, list);
  int next;
  // Before the first program, that first one is next, unless the channel is empty. Otherwise it is
  // the one after the record found, running or ended: with 100-200 and 300-400, t = 150 and t =
  // 250 both give 300-400.
  if (i < 0) {
    if (list->count == 0) return 0;
    next = 0;
  } else if (i == list->count - 1) {
    return 0;
  } else {
    next = i + 1;
  }
  const epg_program_record *record = list->items[next];
  *start = record->start;
  *end = record->end;
  return record->end > 0 ? 1 : 0;
}

// Changes only a program that starts exactly at start; returns 0 when there is none, and 1 even if
// the end was already right.
int epg_cache_set_end_time_for_program(const char *key, int64_t start, int64_t end) noexcept {
  std::lock_guard<std::mutex> lock(epg_mutex);
  epg_channel *channel = sorted_channel(key);
  const int i = epg_program_list_bsearch(start, channel->programs);
  if (i < 0) return 0;
  epg_program_record *record = channel->programs->items[i];
  if (record->start != start) return 0;
  if (record->end != end) {
    record->end = end;
    // A later end may now overlap the next program; the next sorted read settles that by creation
    // time.
    channel->needs_sort = 1;
  }
  return 1;
}

void epg_cache_set_channel_params(const char *key, int epg_from_stream, int keep_epg_in_past_sec) noexcept {
  std::lock_guard<std::mutex> lock(epg_mutex);
  const uint8_t from_stream = epg_from_stream != 0 ? 1 : 0;
  epg_channel *channel = epg_cache_get_channel(key);
  // When the source changes, the programs held came from the other one, so the channel is thrown
  // away and made again. An empty channel is simply switched.
  if (channel->epg_from_stream != from_stream && channel->programs->count > 0) {
    object_by_string_map_remove(channels_locked(), key, channel_free);
    // The old pointer is dead after the removal. The new channel starts with the defaults, which
    // the two calls below override.
    channel = epg_cache_get_channel(key);
  }
  set_epg_from_stream(channel, from_stream != 0);
  channel->keep_epg_in_past_sec = keep_epg_in_past_sec;
}

// Applies to the channels that exist now and leaves the defaults alone. Unlike the call for a
// single channel, it keeps their programs when the source changes.
void epg_cache_set_all_channels_params(int epg_from_stream, int keep_epg_in_past_sec) noexcept {
  {
    std::lock_guard<std::mutex> lock(epg_mutex);
    for_each_channel([=](const char *, epg_channel *channel) {
      set_epg_from_stream(channel, epg_from_stream != 0);
      channel->keep_epg_in_past_sec = keep_epg_in_past_sec;
    });
  }
  log_print("[epg_cache] all channel params set to (%d,%d)", epg_from_stream, keep_epg_in_past_sec);
}

// Affects only channels created later, as epg_cache_get_channel copies the defaults at creation.
void epg_cache_set_default_channel_params(int epg_from_stream, int keep_epg_in_past_sec) noexcept {
  {
    std::lock_guard<std::mutex> lock(epg_mutex);
    epg_cache_default_epg_from_stream = epg_from_stream != 0;
    epg_cache_default_keep_epg_in_past_sec = keep_epg_in_past_sec;
  }
  log_print("[epg_cache] default channel params set to (%d,%d)", epg_from_stream, keep_epg_in_past_sec);
}

// A thread that copied the old listener before the change may still call it once after this
// returns, because notify runs outside the lock.
void epg_cache_set_update_listener(epg_cache_update_listener_function listener) noexcept {
  {
    std::lock_guard<std::mutex> lock(epg_mutex);
    epg_cache_update_listener = listener;
  }
  log_print("[epg_cache] update listener is set to %p", reinterpret_cast<void *>(listener));
}

void epg_cache_clear_channel(const char *key) noexcept {
  require(key != nullptr);
  std::lock_guard<std::mutex> lock(epg_mutex);
  // The allowances are not credited here; the next measurement finds the freed room.
  object_by_string_map_remove(channels_locked(), key, channel_free);
  // With the last channel gone, a new overflow is logged again.
  if (object_by_string_map_size(channels_locked()) == 0) bound_reported = false;
}

void epg_cache_callback(void) noexcept {
  std::lock_guard<std::mutex> lock(epg_mutex);
  const int64_t now = chansweep::clock::wall_seconds();
  // Sweeps at most once per clock hour, so frequent calls are cheap: after a sweep at 7199, a call
  // at 7200 sweeps again, since 7200 / 3600 = 2 is above 1. If the clock is set back, nothing is
  // swept until a later hour than the last one is reached.
  if (epg_cache_last_check_outdate_tm_sec / 3600 >= now / 3600) return;
  epg_cache_last_check_outdate_tm_sec = now;
  const int64_t started = chansweep::clock::monotonic_us();
  log_print("[epg_cache] checking outdated channels...");
  // A channel emptied by the sweep stays in the map with its settings.
  for_each_channel([now](const char *key, epg_channel *channel) {
    const int removed = drop_old_programs(channel, now);
    if (removed > 0) {
      log_print("[epg_cache] channel %s: %d old programs deleted (%d left)", key, removed, channel->programs->count);
    }
  });
  log_print("[epg_cache] checking done in %.3f sec", static_cast<double>(chansweep::clock::monotonic_us() - started) / 1e6);
}

}  // extern "C"
