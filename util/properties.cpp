// Properties sets: ordered text keys with text values, the "key = value" file format and its
// written form.
#include "util/properties.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "util/file_utils.h"

namespace {

// Keeps text entries in two parallel arrays, where keys[i] belongs to values[i], with an optional
// map from key to position that spares lookups a linear scan. Setters make heap copies first and
// hand them to set_owned, which replaces the value properties_find locates, or to append_owned,
// which grows the arrays and updates the index. Loading reads a file into one buffer, and
// build_from_text splits it into lines and stores them through set_owned. Saving writes the
// entries back in array order. A failed allocation inside a set aborts the program, while the file
// reader returns NULL.
constexpr int32_t kInitialCapacity = 16;
// Passed as the limit by properties_build_from_internal_file; a longer file is cut at this many
// bytes, not refused.
constexpr size_t kFileLimit = 1048576;

// The added NUL turns a segment without a terminator into a C string that strcmp and "%s" can use.
// A length of 0 skips memcpy and gives an empty string, not NULL.
char *copy_bytes(const char *data, size_t len) {
  char *copy = static_cast<char *>(malloc(len + 1));
  if (copy == nullptr) abort();
  if (len > 0) memcpy(copy, data, len);
  copy[len] = '\0';
  return copy;
}

char *copy_text(const char *text) { return copy_bytes(text, strlen(text)); }

char *format_int(long long value) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters and a NUL, so 32 bytes are
  // enough.
  char text[32];
  snprintf(text, sizeof text, "%lld", value);
  return copy_text(text);
}

properties *new_set(bool with_index) {
  // Zeroed memory leaves count at 0 and index NULL; a NULL index is what makes properties_find
  // scan the keys.
  properties *set = static_cast<properties *>(calloc(1, sizeof(properties)));
  if (set == nullptr) abort();
  set->capacity = kInitialCapacity;
  set->keys = static_cast<char **>(malloc(kInitialCapacity * sizeof(char *)));
  set->values = static_cast<char **>(malloc(kInitialCapacity * sizeof(char *)));
  if (set->keys == nullptr || set->values == nullptr) abort();
  if (with_index) set->index = long_by_string_map_create();
  return set;
}

// capacity = floor(capacity * 1.5) + 1 until it suffices; a set of capacity 0 gets just enough.
void ensure_capacity(properties *set, int32_t needed) {
  if (set->capacity >= needed) return;
  // The growth runs in 64 bits because one and a half times a large int32_t would overflow. From
  // 16, a need of 30 gives 16 + 8 + 1 = 25, then 25 + 12 + 1 = 38. The added 1 also lets a
  // capacity of 1 grow, where half rounds down to 0.
  int64_t capacity = set->capacity;
  if (capacity == 0) capacity = needed;
  while (capacity < needed) capacity = capacity + capacity / 2 + 1;
  // needed is an int32_t itself, so the clamped capacity still covers it.
  if (capacity > INT32_MAX) capacity = INT32_MAX;
  char **keys = static_cast<char **>(realloc(set->keys, static_cast<size_t>(capacity) * sizeof(char *)));
  if (keys == nullptr) abort();
  set->keys = keys;
  char **values = static_cast<char **>(realloc(set->values, static_cast<size_t>(capacity) * sizeof(char *)));
  if (values == nullptr) abort();
  set->values = values;
  set->capacity = static_cast<int32_t>(capacity);
}

// The index keeps the first entry of a key, as the linear search finds it.
void index_entry(properties *set, int32_t position) {
  if (set->index != nullptr && long_by_string_map_get(set->index, set->keys[position], -1) < 0) {
    long_by_string_map_put(set->index, set->keys[position], position);
  }
}

// Appends an entry; the set takes both texts.
void append_owned(properties *set, char *key, char *value) {
  // Stops before count + 1 would overflow int32_t.
  if (set->count == INT32_MAX) abort();
  ensure_capacity(set, set->count + 1);
  set->keys[set->count] = key;
  set->values[set->count] = value;
  // Runs after the key is stored, because index_entry reads it back from the array at this
  // position.
  index_entry(set, set->count);
  set->count++;
}

// Replaces the value of an existing key or appends an entry; the set takes value.
void set_owned(properties *set, const char *key, char *value) {
  // A replaced entry keeps its key text and position, so the index needs no update. The old value
  // is freed here, which ends the life of a pointer that properties_get returned for it earlier.
  int position = properties_find(set, key);
  if (position >= 0) {
    free(set->values[position]);
    set->values[position] = value;
  } else {
    append_owned(set, copy_text(key), value);
  }
}

bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Narrows the view without copying, so the result still points into the caller's text and lives no
// longer than it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

void build_from_text(properties *set, std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // The last line may lack a newline. Then end is npos, and end + 1 would wrap to 0 and yield
    // the same text again, so the loop needs the explicit empty view to finish.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The line is already trimmed, so an indented '#' also starts a comment. A '#' further along
    // stays part of the key or value.
    if (line.empty() || line.front() == '#') continue;
    // The first '=' divides the line: "a = b = c" gives key "a" and value "b = c". Lines without
    // '=' or with an empty key are skipped, while "a =" stores an empty value.
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, equals));
    if (key.empty()) continue;
    std::string_view value = trim(line.substr(equals + 1));
    set_owned(set, std::string(key).c_str(), copy_bytes(value.data(), value.size()));
  }
}

// Failure to open is kept apart from failure to write, since only after the latter does the
// temporary-file save have a partial file to remove.
enum class SaveResult { kSaved, kNotOpened, kWriteFailed };

SaveResult save_to_path(const properties *set, const char *path, bool quiet) {
  FILE *file = FS_fopen(path, "w");
  SaveResult result = SaveResult::kSaved;
  if (file == nullptr) {
    result = SaveResult::kNotOpened;
  } else if (properties_save_to_opened_file(set, file) != 0) {
    result = SaveResult::kWriteFailed;
  }
  if (result != SaveResult::kSaved && !quiet) {
    printf("Error: failed to save properties to file '%s': %s\n", path, strerror(errno));
  }
  return result;
}

bool is_regular_link_free(const char *path) {
  struct stat info;
  return FS_lstat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

extern "C" {

properties *properties_create_empty(void) noexcept { return new_set(false); }

properties *properties_create_with_index(void) noexcept { return new_set(true); }

void properties_create_index(properties *set) noexcept {
  assert(set != nullptr);
  if (set->index != nullptr) return;
  set->index = long_by_string_map_create();
  // Going upwards from position 0 makes the first of several equal keys the indexed one, which
  // matches what the scan in properties_find returns.
  for (int32_t i = 0; i < set->count; i++) index_entry(set, i);
}

void properties_free(properties *set) noexcept {
  if (set == nullptr) return;
  for (int32_t i = 0; i < set->count; i++) {
    free(set->keys[i]);
    free(set->values[i]);
  }
  free(set->keys);
  free(set->values);
  long_by_string_map_free(set->index);
  free(set);
}

properties *properties_load_from_internal_file(const char *path) noexcept {
  properties *set = properties_create_empty();
  // Only an unreadable file leads to NULL; a readable file without entries gives an empty set.
  if (properties_build_from_internal_file(set, path) == 0) {
    properties_free(set);
    return nullptr;
  }
  return set;
}

properties *properties_load_from_internal_file_with_index(const char *path) noexcept {
  properties *set = properties_create_with_index();
  if (properties_build_from_internal_file(set, path) == 0) {
    properties_free(set);
    return nullptr;
  }
  return set;
}

void properties_build_from_buffer(properties *set, const char *text) noexcept {
  assert(set != nullptr && text != nullptr);
  build_from_text(set, text);
}

int properties_build_from_internal_file(properties *set, const char *path) noexcept {
  assert(set != nullptr && path != nullptr);
  char *text = properties_do_load_internal_file(path, kFileLimit);
  if (text == nullptr) return 0;
  // Entries are merged into what the set already holds: known keys get the new value in their old
  // place and new keys go to the end.
  build_from_text(set, text);
  free(text);
  return 1;
}

int properties_build_from_unlimited_size_internal_file(properties *set, const char *path) noexcept {
  assert(set != nullptr && path != nullptr);
  // The size is taken from the path's own status, so only a regular file (not a link) is read whole.
  if (!is_regular_link_free(path)) return 0;
  char *text = properties_do_load_internal_file(path, 0);
  if (text == nullptr) return 0;
  build_from_text(set, text);
  free(text);
  return 1;
}

char *properties_do_load_internal_file(const char *path, size_t limit) noexcept {
  assert(path != nullptr);
  struct stat info;
  if (FS_lstat(path, &info) != 0 || info.st_size < 0) return nullptr;
  // Keeps amount + 1, the size allocated below, from wrapping to 0.
  if (static_cast<unsigned long long>(info.st_size) >= SIZE_MAX) return nullptr;
  // Non-blocking, so that a FIFO in place of a configuration file cannot stall the program.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  size_t amount = static_cast<size_t>(info.st_size);
  // A limit of 0 means none. With a limit of 100, a 250-byte file is read up to byte 100 and a
  // 40-byte file whole.
  if (limit != 0 && limit < amount) amount = limit;
  char *buffer = static_cast<char *>(malloc(amount + 1));
  if (buffer == nullptr) {
    close(fd);
    return nullptr;
  }
  size_t have = 0;
  while (have < amount) {
    ssize_t n = read(fd, buffer + have, amount - have);
    // A read interrupted by a signal before it got data is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      free(buffer);
      close(fd);
      return nullptr;
    }
    // The file may have become shorter since lstat; the text then ends after the bytes received,
    // which is why the NUL goes at have and not at amount.
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  close(fd);
  buffer[have] = '\0';
  return buffer;
}

const char *properties_get(const properties *set, const char *key) noexcept {
  int position = properties_find(set, key);
  return position < 0 ? nullptr : set->values[position];
}

const char *properties_get_str(const properties *set, const char *key, const char *default_value) noexcept {
  const char *value = properties_get(set, key);
  return value != nullptr ? value : default_value;
}

int properties_get_int(const properties *set, const char *key, int default_value) noexcept {
  const char *value = properties_get(set, key);
  if (value == nullptr) return default_value;
  // Text that does not start with a number gives 0, not default_value, and "12abc" gives 12. A
  // value such as "3000000000" ends up as INT_MAX, since strtol itself saturates at the range of
  // long.
  long number = strtol(value, nullptr, 10);
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}

long long properties_get_long_long(const properties *set, const char *key, long long default_value) noexcept {
  const char *value = properties_get(set, key);
  return value != nullptr ? strtoll(value, nullptr, 10) : default_value;
}

double properties_get_double(const properties *set, const char *key, double default_value) noexcept {
  const char *value = properties_get(set, key);
  return value != nullptr ? strtod(value, nullptr) : default_value;
}

int properties_find(const properties *set, const char *key) noexcept {
  assert(set != nullptr && key != nullptr);
  // With an index the answer comes from the map alone, so code that adds keys must keep the map
  // current, as append_owned does.
  if (set->index != nullptr) return static_cast<int>(long_by_string_map_get(set->index, key, -1));
  for (int32_t i = 0; i < set->count; i++) {
    if (strcmp(set->keys[i], key) == 0) return i;
  }
  return -1;
}

int properties_contains_key(const properties *set, const char *key) noexcept {
  return properties_find(set, key) >= 0 ? 1 : 0;
}

void properties_set(properties *set, const char *key, const char *value) noexcept {
  if (value == nullptr) return;
  // The new text is copied before set_owned frees the old one, so value may be a pointer that
  // properties_get returned for this same key.
  set_owned(set, key, copy_text(value));
}

void properties_set_seg(properties *set, const char *key, const char *value, int length) noexcept {
  if (value == nullptr) return;
  assert(length >= 0);
  set_owned(set, key, copy_bytes(value, static_cast<size_t>(length)));
}

void properties_set_int(properties *set, const char *key, int value) noexcept { set_owned(set, key, format_int(value)); }

void properties_set_long_long(properties *set, const char *key, long long value) noexcept {
  set_owned(set, key, format_int(value));
}

void properties_set_double(properties *set, const char *key, double value) noexcept {
  // The first call only measures, because "%f" writes out all integer digits and a value like
  // 1e300 needs over 300 characters. Six decimals are kept: 0.5 becomes "0.500000".
  int n = snprintf(nullptr, 0, "%f", value);
  char *text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
  if (text == nullptr) abort();
  snprintf(text, static_cast<size_t>(n) + 1, "%f", value);
  set_owned(set, key, text);
}

void properties_set_if_new(properties *set, const char *key, const char *value) noexcept {
  if (value == nullptr || properties_contains_key(set, key)) return;
  // The key is known to be absent, so the entry is appended directly without the second lookup
  // set_owned would make.
  append_owned(set, copy_text(key), copy_text(value));
}

void properties_set_int_if_new(properties *set, const char *key, int value) noexcept {
  if (properties_contains_key(set, key)) return;
  append_owned(set, copy_text(key), format_int(value));
}

void properties_set_all(properties *set, const properties *other) noexcept {
  if (other == nullptr) return;
  // Each value is copied, so other keeps its own texts. If other holds a key twice, the later
  // value wins.
  for (int32_t i = 0; i < other->count; i++) properties_set(set, other->keys[i], other->values[i]);
}

void properties_force_add_last(properties *set, const char *key, const char *value) noexcept {
  assert(set != nullptr && key != nullptr && value != nullptr);
  // The key may now occur twice. Lookups still return the first entry, while saving writes both;
  // reading that text back leaves one entry with the later value.
  append_owned(set, copy_text(key), copy_text(value));
}

void properties_force_add_last_seg(properties *set, const char *key, const char *value, int value_length) noexcept {
  assert(set != nullptr && key != nullptr && value != nullptr && value_length >= 0);
  append_owned(set, copy_text(key), copy_bytes(value, static_cast<size_t>(value_length)));
}

void properties_force_add_last_seg_by_seg(properties *set, const char *key, int key_length, const char *value,
                                          int value_length) noexcept {
  assert(set != nullptr && key != nullptr && value != nullptr && key_length >= 0 && value_length >= 0);
  append_owned(set, copy_bytes(key, static_cast<size_t>(key_length)),
               copy_bytes(value, static_cast<size_t>(value_length)));
}

properties *properties_copy(const properties *set) noexcept {
  if (set == nullptr) return nullptr;
  properties *copy = new_set(set->index != nullptr);
  // Appending without a lookup keeps repeated keys and their order, which properties_set would
  // merge into one entry.
  for (int32_t i = 0; i < set->count; i++) properties_force_add_last(copy, set->keys[i], set->values[i]);
  return copy;
}

int properties_equal(const properties *a, const properties *b) noexcept {
  assert(a != nullptr && b != nullptr);
  // With distinct keys in both sets, equal counts make the one-way check below sufficient. Order
  // does not matter: x=1, y=2 equals y=2, x=1.
  if (a->count != b->count) return 0;
  for (int32_t i = 0; i < a->count; i++) {
    const char *value = properties_get(b, a->keys[i]);
    if (value == nullptr || strcmp(value, a->values[i]) != 0) return 0;
  }
  return 1;
}

int properties_save_to_opened_file(const properties *set, FILE *file) noexcept {
  assert(set != nullptr && file != nullptr);
  for (int32_t i = 0; i < set->count; i++) fprintf(file, "%s = %s\n", set->keys[i], set->values[i]);
  // A write that failed before the final flush leaves only the error flag; report it too.
  bool write_failed = ferror(file) != 0;
  // The error flag has to be read before this, as the stream no longer exists afterwards. fclose
  // flushes what is still buffered, so a full disk may show up only here.
  int closed = fclose(file);
  return write_failed ? EOF : closed;
}

int properties_save_to_internal_file(const properties *set, const char *path, int quiet) noexcept {
  return save_to_path(set, path, quiet != 0) == SaveResult::kSaved ? 0 : -1;
}

int properties_save_to_internal_file_using_tmp(const properties *set, const char *path, int quiet) noexcept {
  // The suffix keeps the temporary file in the directory of the target, so the rename does not
  // have to cross file systems.
  std::string tmp = std::string(path) + ".tmp";
  SaveResult saved = save_to_path(set, tmp.c_str(), quiet != 0);
  if (saved == SaveResult::kNotOpened) return -1;
  // A failed save never replaces the file: the partial temporary file is dropped instead.
  if (saved == SaveResult::kWriteFailed) {
    unlink(tmp.c_str());
    return -1;
  }
  // The temporary file is already flushed and closed here. rename puts it in place of an existing
  // file in one step, so a reader opening path finds either the old content or the new.
  if (rename(tmp.c_str(), path) != 0) {
    if (!quiet) printf("Error: failed to move '%s' to '%s': %s\n", tmp.c_str(), path, strerror(errno));
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

char *properties_save_to_buffer(const properties *set) noexcept {
  assert(set != nullptr);
  std::string text;
  for (int32_t i = 0; i < set->count; i++) {
    text += set->keys[i];
    text += " = ";
    text += set->values[i];
    text += '\n';
  }
  // An empty set gives an allocated empty string, which the caller frees like any other result.
  return copy_bytes(text.data(), text.size());
}

void properties_dump_to_file(const properties *set, const char *title, FILE *file) noexcept {
  assert(set != nullptr);
  if (file == nullptr) return;
  // Unlike properties_save_to_opened_file, this leaves the file open for the caller.
  fprintf(file, "%s:\n", title);
  for (int32_t i = 0; i < set->count; i++) fprintf(file, "  %s = %s\n", set->keys[i], set->values[i]);
}

void properties_dump(const properties *set, const char *title) noexcept { properties_dump_to_file(set, title, stdout); }

}  // extern "C"
