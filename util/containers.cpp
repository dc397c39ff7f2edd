// Ordered containers over std::map / std::set. std::string orders as unsigned bytes with a
// prefix first, which is the key order the callers rely on.
#include "util/containers.h"

#include <cstdlib>
#include <map>
#include <set>
#include <string>

// Implements the opaque C handles as structs around std::map and std::set, which supply order and
// lookup. The two object maps store bare pointers and share release_all, put_object and
// remove_object, which pass dropped non-null values to the caller's release function; the other
// containers hold their contents by value and need none. Listings are fresh malloc blocks, but
// their text pointers lead into the entries and last only as long as those stay unchanged. The
// exported functions are noexcept, so an allocation failure inside a standard container ends the
// program, just as new_array aborts.
struct object_by_string_map {
  std::map<std::string, void *> entries;
};
// Keys compare as signed numbers, so negative ids are listed before 0.
struct object_by_id_map {
  std::map<int64_t, void *> entries;
};
struct long_by_string_map {
  std::map<std::string, int64_t> entries;
};
struct string_set {
  std::set<std::string> entries;
};
// Both key and value are copies owned by the map, so the caller's buffers may go away after a put.
struct string_map {
  std::map<std::string, std::string> entries;
};

namespace {

// Calls release while the entries are still in the map and empties it afterwards, so release must
// not change this map. With a null release the objects are merely forgotten and remain the
// caller's concern.
template <typename Map>
void release_all(Map &map, object_release_function release) {
  if (release != nullptr) {
    for (auto &entry : map) {
      if (entry.second != nullptr) release(entry.second);
    }
  }
  map.clear();
}

template <typename Map, typename Key>
int put_object(Map &map, const Key &key, void *value, object_release_function release) {
  auto found = map.find(key);
  if (found == map.end()) {
    map.emplace(key, value);
    return 1;
  }
  // This test must precede the release: putting the same pointer again would otherwise free the
  // object and keep it stored.
  if (found->second == value) return 0;
  // The old object is released before the slot changes, so during the call the map still holds the
  // old pointer.
  if (found->second != nullptr && release != nullptr) release(found->second);
  found->second = value;
  return 1;
}

template <typename Map, typename Key>
void remove_object(Map &map, const Key &key, object_release_function release) {
  auto found = map.find(key);
  if (found == map.end()) return;
  // A missing key has returned already, so release runs at most once per removal, and not for a
  // stored null.
  if (found->second != nullptr && release != nullptr) release(found->second);
  map.erase(found);
}

// Uses malloc so that C callers can hand the result to free(). The callers return early for an
// empty container, so n is at least 1 and a null result means that memory ran out.
template <typename T>
T *new_array(size_t n) {
  T *array = static_cast<T *>(malloc(n * sizeof(T)));
  if (array == nullptr) abort();
  return array;
}

// Pointers to the container's own key texts (stable while the entries live), or NULL when empty.
template <typename Map>
const char **key_texts(const Map &map) {
  if (map.empty()) return nullptr;
  const char **keys = new_array<const char *>(map.size());
  size_t i = 0;
  // Map nodes do not move, so adding or removing other entries leaves these pointers valid;
  // removing an entry ends the life of its own text.
  for (const auto &entry : map) keys[i++] = entry.first.c_str();
  return keys;
}

}  // namespace

extern "C" {

object_by_string_map *object_by_string_map_create(void) noexcept { return new object_by_string_map; }

void object_by_string_map_free(object_by_string_map *map, object_release_function release) noexcept {
  // Freeing a null handle is allowed, but release_all needs a real map, hence the early return.
  if (map == nullptr) return;
  release_all(map->entries, release);
  delete map;
}

void object_by_string_map_clear(object_by_string_map *map, object_release_function release) noexcept {
  release_all(map->entries, release);
}

int object_by_string_map_size(const object_by_string_map *map) noexcept { return static_cast<int>(map->entries.size()); }

int object_by_string_map_put(object_by_string_map *map, const char *key, void *value,
                             object_release_function release) noexcept {
  // The key must not be NULL, since a std::string is built from it; the entry keeps its own copy.
  return put_object(map->entries, std::string(key), value, release);
}

// Null is returned both for a missing key and for a stored null value;
// object_by_string_map_contains_key tells the two apart.
void *object_by_string_map_get(const object_by_string_map *map, const char *key) noexcept {
  auto found = map->entries.find(key);
  return found == map->entries.end() ? nullptr : found->second;
}

int object_by_string_map_contains_key(const object_by_string_map *map, const char *key) noexcept {
  return map->entries.count(key) != 0 ? 1 : 0;
}

void object_by_string_map_remove(object_by_string_map *map, const char *key, object_release_function release) noexcept {
  remove_object(map->entries, std::string(key), release);
}

const char **object_by_string_map_get_keys(const object_by_string_map *map) noexcept { return key_texts(map->entries); }

int object_by_string_map_filter(object_by_string_map *map, object_by_string_map_predicate predicate, void *user_data,
                                object_release_function release) noexcept {
  int erased = 0;
  // The loop header does not advance: erase returns the following entry, and the other branch
  // steps on itself.
  for (auto it = map->entries.begin(); it != map->entries.end();) {
    // The predicate gets the map's own key text and must not change the map while it is being
    // walked. If it accepts a and c out of a, b and c, only b stays and the result is 2.
    if (predicate(it->first.c_str(), it->second, user_data) != 0) {
      // Released before the erase, while the iterator still leads to the value.
      if (it->second != nullptr && release != nullptr) release(it->second);
      it = map->entries.erase(it);
      erased++;
    } else {
      ++it;
    }
  }
  return erased;
}

object_by_id_map *object_by_id_map_create(void) noexcept { return new object_by_id_map; }

void object_by_id_map_free(object_by_id_map *map, object_release_function release) noexcept {
  if (map == nullptr) return;
  release_all(map->entries, release);
  delete map;
}

void object_by_id_map_clear(object_by_id_map *map, object_release_function release) noexcept {
  release_all(map->entries, release);
}

int object_by_id_map_size(const object_by_id_map *map) noexcept { return static_cast<int>(map->entries.size()); }

int object_by_id_map_put(object_by_id_map *map, int64_t key, void *value, object_release_function release) noexcept {
  return put_object(map->entries, key, value, release);
}

void *object_by_id_map_get(const object_by_id_map *map, int64_t key) noexcept {
  auto found = map->entries.find(key);
  return found == map->entries.end() ? nullptr : found->second;
}

int object_by_id_map_contains_key(const object_by_id_map *map, int64_t key) noexcept {
  return map->entries.count(key) != 0 ? 1 : 0;
}

void object_by_id_map_remove(object_by_id_map *map, int64_t key, object_release_function release) noexcept {
  remove_object(map->entries, key, release);
}

int64_t *object_by_id_map_get_keys(const object_by_id_map *map) noexcept {
  if (map->entries.empty()) return nullptr;
  // The ids are copied, so unlike the text listings this array stays valid whatever happens to the
  // map later.
  int64_t *keys = new_array<int64_t>(map->entries.size());
  size_t i = 0;
  for (const auto &entry : map->entries) keys[i++] = entry.first;
  return keys;
}

long_by_string_map *long_by_string_map_create(void) noexcept { return new long_by_string_map; }

// Deleting a null pointer does nothing, so NULL needs no test here, nor in string_set_free and
// string_map_free.
void long_by_string_map_free(long_by_string_map *map) noexcept { delete map; }

void long_by_string_map_clear(long_by_string_map *map) noexcept { map->entries.clear(); }

int long_by_string_map_size(const long_by_string_map *map) noexcept { return static_cast<int>(map->entries.size()); }

void long_by_string_map_put(long_by_string_map *map, const char *key, int64_t value) noexcept {
  // For a new key the subscript first creates an entry of 0, which the assignment then overwrites.
  map->entries[key] = value;
}

// A missing key can only be recognised from the result if default_value is a number that is not
// stored.
int64_t long_by_string_map_get(const long_by_string_map *map, const char *key, int64_t default_value) noexcept {
  auto found = map->entries.find(key);
  return found == map->entries.end() ? default_value : found->second;
}

// Erasing a key that is not there changes nothing.
void long_by_string_map_remove(long_by_string_map *map, const char *key) noexcept { map->entries.erase(key); }

const char **long_by_string_map_get_keys(const long_by_string_map *map) noexcept { return key_texts(map->entries); }

string_set *string_set_create(void) noexcept { return new string_set; }

void string_set_free(string_set *set) noexcept { delete set; }

void string_set_clear(string_set *set) noexcept { set->entries.clear(); }

int string_set_size(const string_set *set) noexcept { return static_cast<int>(set->entries.size()); }

// insert leaves an existing text alone, and its second member says whether the text was new.
int string_set_add(string_set *set, const char *text) noexcept { return set->entries.insert(text).second ? 1 : 0; }

int string_set_contains(const string_set *set, const char *text) noexcept {
  return set->entries.count(text) != 0 ? 1 : 0;
}

void string_set_remove(string_set *set, const char *text) noexcept { set->entries.erase(text); }

const char **string_set_get_all(const string_set *set) noexcept {
  if (set->entries.empty()) return nullptr;
  const char **texts = new_array<const char *>(set->entries.size());
  size_t i = 0;
  for (const auto &text : set->entries) texts[i++] = text.c_str();
  return texts;
}

string_map *string_map_create(void) noexcept { return new string_map; }

void string_map_free(string_map *map) noexcept { delete map; }

void string_map_clear(string_map *map) noexcept { map->entries.clear(); }

int string_map_size(const string_map *map) noexcept { return static_cast<int>(map->entries.size()); }

// Overwriting changes the stored string in place, so pointers obtained earlier for this key from
// string_map_get or string_map_get_values must not be used afterwards.
void string_map_put(string_map *map, const char *key, const char *value) noexcept { map->entries[key] = value; }

const char *string_map_get(const string_map *map, const char *key) noexcept {
  auto found = map->entries.find(key);
  // A stored empty text comes back as an empty string, not as NULL, so NULL means that the key is
  // missing.
  return found == map->entries.end() ? nullptr : found->second.c_str();
}

void string_map_remove(string_map *map, const char *key) noexcept { map->entries.erase(key); }

const char **string_map_get_keys(const string_map *map) noexcept { return key_texts(map->entries); }

// Walks the entries in the same order as string_map_get_keys, so index i of both arrays belongs to
// one entry as long as the map is not changed between the calls.
const char **string_map_get_values(const string_map *map) noexcept {
  if (map->entries.empty()) return nullptr;
  const char **values = new_array<const char *>(map->entries.size());
  size_t i = 0;
  for (const auto &entry : map->entries) values[i++] = entry.second.c_str();
  return values;
}

}  // extern "C"
