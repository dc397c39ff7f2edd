// Ordered containers: key order, replacement and release rules, key lists, filters.
#include "util/containers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks the maps and the set through their C functions: return values, key order, and which
// objects reach the release function. record_release frees nothing and only notes the pointer in
// the shared vector, so addresses of local variables can serve as values. Because that vector
// outlives a test, those that count releases clear it first. Lists of keys or values come back as
// allocated arrays without a length, which texts_of copies and frees.
std::vector<void *> released;
void record_release(void *object) { released.push_back(object); }

// Frees the array but not the texts in it, which still belong to the container. The caller must
// pass the container's real size as n, since the array carries no length.
std::vector<std::string> texts_of(const char **texts, int n) {
  std::vector<std::string> out(texts, texts + n);
  free(texts);
  return out;
}

// Used as a filter condition, where a non-zero result means that the entry is dropped. user_data
// points to the single letter to compare with.
int first_letter_is(const char *key, void * /*value*/, void *user_data) {
  return key[0] == *static_cast<const char *>(user_data);
}

}  // namespace

TEST(ObjectByStringMap, PutReplacesAndReleasesOnlyAChangedValue) {
  released.clear();
  int a = 1, b = 2;
  object_by_string_map *map = object_by_string_map_create();
  EXPECT_EQ(object_by_string_map_put(map, "k", &a, record_release), 1);
  // Putting the same pointer again reports no change and releases nothing; releasing it would
  // leave the map holding a dead object.
  EXPECT_EQ(object_by_string_map_put(map, "k", &a, record_release), 0);
  EXPECT_TRUE(released.empty());
  EXPECT_EQ(object_by_string_map_put(map, "k", &b, record_release), 1);
  EXPECT_EQ(released, std::vector<void *>{&a});
  // NULL is a value like another here: it pushes out &b, which is released, and the key stays in
  // the map.
  EXPECT_EQ(object_by_string_map_put(map, "k", nullptr, record_release), 1);
  EXPECT_EQ(released.size(), 2u);
  EXPECT_EQ(object_by_string_map_put(map, "k", &a, record_release), 1);  // the old NULL is not released
  EXPECT_EQ(released.size(), 2u);
  // Without a release function the old &a is just dropped and stays the caller's to manage.
  EXPECT_EQ(object_by_string_map_put(map, "k", &b, nullptr), 1);
  EXPECT_EQ(released.size(), 2u);
  EXPECT_EQ(object_by_string_map_get(map, "k"), &b);
  EXPECT_EQ(object_by_string_map_get(map, "K"), nullptr);
  EXPECT_EQ(object_by_string_map_contains_key(map, "k"), 1);
  object_by_string_map_remove(map, "k", record_release);
  EXPECT_EQ(released.back(), &b);
  // Removing a key that is already gone is allowed and releases nothing.
  object_by_string_map_remove(map, "k", record_release);
  EXPECT_EQ(object_by_string_map_size(map), 0);
  object_by_string_map_free(map, record_release);
  object_by_string_map_free(nullptr, record_release);
}

TEST(ObjectByStringMap, KeysSortAsUnsignedBytesWithPrefixesFirst) {
  object_by_string_map *map = object_by_string_map_create();
  // An empty map gives NULL instead of an array of length zero.
  EXPECT_EQ(object_by_string_map_get_keys(map), nullptr);
  for (const char *key : {"abc", "\x80high", "ab", "B", "a", "~"}) {
    std::string copy = key;
    object_by_string_map_put(map, copy.c_str(), nullptr, nullptr);  // the map keeps its own copy
  }
  // As unsigned bytes, B is 0x42, a is 0x61, ~ is 0x7E and the last key starts with 0x80. Compared
  // as signed char, 0x80 would be negative and sort first.
  EXPECT_EQ(texts_of(object_by_string_map_get_keys(map), 6),
            (std::vector<std::string>{"B", "a", "ab", "abc", "~", "\x80high"}));
  object_by_string_map_free(map, nullptr);
}

TEST(ObjectByStringMap, FilterAndClearReleaseTheDroppedValues) {
  released.clear();
  int values[4];
  object_by_string_map *map = object_by_string_map_create();
  object_by_string_map_put(map, "x1", &values[0], nullptr);
  object_by_string_map_put(map, "y1", &values[1], nullptr);
  object_by_string_map_put(map, "x2", &values[2], nullptr);
  object_by_string_map_put(map, "x3", nullptr, nullptr);
  char letter = 'x';
  // The count covers dropped entries, not releases: x1, x2 and x3 go, but x3 holds NULL, so only
  // two pointers reach record_release, in key order.
  EXPECT_EQ(object_by_string_map_filter(map, first_letter_is, &letter, record_release), 3);
  EXPECT_EQ(released, (std::vector<void *>{&values[0], &values[2]}));
  EXPECT_EQ(object_by_string_map_size(map), 1);
  object_by_string_map_put(map, "z", &values[3], nullptr);
  object_by_string_map_clear(map, record_release);
  // Clearing adds the values of y1 and z to the two released by the filter.
  EXPECT_EQ(released.size(), 4u);
  EXPECT_EQ(object_by_string_map_size(map), 0);
  // A cleared map can be filled again.
  object_by_string_map_put(map, "again", &values[0], nullptr);
  EXPECT_EQ(object_by_string_map_size(map), 1);
  object_by_string_map_free(map, nullptr);
}

TEST(ObjectByIdMap, SignedKeysInOrderAndTheSameReleaseRules) {
  released.clear();
  int a = 1, b = 2;
  object_by_id_map *map = object_by_id_map_create();
  EXPECT_EQ(object_by_id_map_get_keys(map), nullptr);
  EXPECT_EQ(object_by_id_map_put(map, 5, &a, record_release), 1);
  EXPECT_EQ(object_by_id_map_put(map, -1, &b, record_release), 1);
  // The lowest key catches an order computed by subtraction, which would overflow.
  EXPECT_EQ(object_by_id_map_put(map, INT64_MIN, &b, record_release), 1);
  EXPECT_EQ(object_by_id_map_put(map, 5, &a, record_release), 0);
  EXPECT_EQ(object_by_id_map_put(map, 5, &b, record_release), 1);
  EXPECT_EQ(released, std::vector<void *>{&a});
  int64_t *keys = object_by_id_map_get_keys(map);
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(std::vector<int64_t>(keys, keys + 3), (std::vector<int64_t>{INT64_MIN, -1, 5}));
  free(keys);
  EXPECT_EQ(object_by_id_map_get(map, -1), &b);
  EXPECT_EQ(object_by_id_map_get(map, 6), nullptr);
  EXPECT_EQ(object_by_id_map_contains_key(map, INT64_MIN), 1);
  object_by_id_map_remove(map, -1, record_release);
  EXPECT_EQ(object_by_id_map_size(map), 2);
  object_by_id_map_clear(map, record_release);
  // &a was released once on replacement. &b follows three times, for key -1 on removal and for
  // keys INT64_MIN and 5 on clearing, because release goes by entry and not by distinct pointer.
  EXPECT_EQ(released.size(), 4u);
  object_by_id_map_free(map, record_release);
  object_by_id_map_free(nullptr, nullptr);
}

TEST(LongByStringMap, OverwritesAndDefaults) {
  long_by_string_map *map = long_by_string_map_create();
  long_by_string_map_put(map, "b", 1);
  long_by_string_map_put(map, "a", INT64_MAX);
  long_by_string_map_put(map, "b", -2);
  EXPECT_EQ(long_by_string_map_get(map, "b", 0), -2);
  EXPECT_EQ(long_by_string_map_get(map, "a", 0), INT64_MAX);
  // The last argument comes back when the key is absent, so a stored value equal to it cannot be
  // told from a missing key by this call alone.
  EXPECT_EQ(long_by_string_map_get(map, "c", -1), -1);
  EXPECT_EQ(texts_of(long_by_string_map_get_keys(map), 2), (std::vector<std::string>{"a", "b"}));
  long_by_string_map_remove(map, "a");
  EXPECT_EQ(long_by_string_map_size(map), 1);
  long_by_string_map_clear(map);
  EXPECT_EQ(long_by_string_map_get_keys(map), nullptr);
  long_by_string_map_free(map);
  long_by_string_map_free(nullptr);
}

TEST(StringSetAndMap, AddReportsNewTextsAndMapsCopyValues) {
  string_set *set = string_set_create();
  EXPECT_EQ(string_set_get_all(set), nullptr);
  EXPECT_EQ(string_set_add(set, "News"), 1);
  EXPECT_EQ(string_set_add(set, "News"), 0);
  // Texts are compared with case, so this is a second entry.
  EXPECT_EQ(string_set_add(set, "news"), 1);
  EXPECT_EQ(string_set_contains(set, "news"), 1);
  EXPECT_EQ(texts_of(string_set_get_all(set), 2), (std::vector<std::string>{"News", "news"}));
  string_set_remove(set, "News");
  EXPECT_EQ(string_set_contains(set, "News"), 0);
  string_set_clear(set);
  EXPECT_EQ(string_set_size(set), 0);
  string_set_free(set);
  string_set_free(nullptr);

  string_map *map = string_map_create();
  std::string value = "one";
  string_map_put(map, "2", "two");
  string_map_put(map, "1", value.c_str());
  // The assignment may reuse the buffer whose pointer was passed to the map, so the old text
  // survives only if the map copied it.
  value = "changed";
  EXPECT_STREQ(string_map_get(map, "1"), "one");
  EXPECT_EQ(string_map_get(map, "3"), nullptr);
  EXPECT_EQ(texts_of(string_map_get_keys(map), 2), (std::vector<std::string>{"1", "2"}));
  // Values come in the order of their keys, although key 2 was put first.
  EXPECT_EQ(texts_of(string_map_get_values(map), 2), (std::vector<std::string>{"one", "two"}));
  string_map_remove(map, "1");
  EXPECT_EQ(string_map_size(map), 1);
  string_map_clear(map);
  EXPECT_EQ(string_map_get_values(map), nullptr);
  string_map_free(map);
  string_map_free(nullptr);
}
