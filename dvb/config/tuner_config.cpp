// Tuner configuration: which front ends are fitted, how they are wired and which kinds of
// broadcast they receive, read once per process (legacy id file or numbered properties).
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "dvb/config/tuner_config.h"
#include "dvb/tuning/transponder_holder.h"
#include "platform/linux_dvb.h"
#include "platform/tuner_driver.h"
#include "dvb/config/tuner_config.hpp"
#include "dvb/tuning/url.h"
#include "util/file_utils.h"
#include "util/file_utils.hpp"
#include "util/log.h"
#include "util/properties.h"
#include "util/string_utils.h"
#include "util/memory.hpp"

// The record is shared with the drivers: the box's drivers read the first eight fields, the
// linux_dvb driver the two after them.
static_assert(std::is_standard_layout_v<dvb_ts_tuner_config>);
// Six 4-byte slots follow the leading pointer, so the last of them starts at pointer size plus 20:
// 28 on a 64-bit build, 24 on a 32-bit one.
static_assert(offsetof(dvb_ts_tuner_config, spi_type) == sizeof(void *));
static_assert(offsetof(dvb_ts_tuner_config, dvbt_antenna_power_gpio_poweron_value) == sizeof(void *) + 20);
// The second pointer comes after those 24 bytes: 8 + 24 = 32, or 4 + 24 = 28.
static_assert(offsetof(dvb_ts_tuner_config, supported_dvb_kinds) == (sizeof(void *) == 8 ? 32 : 28));
static_assert(offsetof(dvb_ts_tuner_config, linux_dvb_adapter) == (sizeof(void *) == 8 ? 40 : 32));
static_assert(offsetof(dvb_ts_tuner_config, linux_dvb_frontend) == (sizeof(void *) == 8 ? 44 : 36));
// Catches a field added at the end, which the offset checks above would let through.
static_assert(sizeof(dvb_ts_tuner_config) == (sizeof(void *) == 8 ? 48 : 40));

namespace {

// Indexed by kind number, so the order must match the DVB_KIND_ constants. These spellings are
// also what configuration files must use.
const char *const kKindNames[] = {"dvbt", "dvbc", "dvbs", "atsc", "j83b"};
// Bounds every loop over the names and the range check on a kind; change it together with the
// array.
constexpr int kKindCount = 5;
// Longest kinds list in characters, without the null; buffers add one for it.
constexpr int kKindsListMax = 127;

// The content of "/config/supported_dvb_kinds.txt" last read; kept for the process.
char *supported_kinds_text = nullptr;

// Limits the complaint about an unknown hardware id to the first one, until dvb_config_reset
// clears it.
bool unsupported_id_reported = false;

// Turns null into an empty string, so a record's text fields can be read and freed without a null
// check.
char *copy_or_empty(const char *text) { return chansweep::copy_text(text != nullptr ? text : ""); }

// Keeps the fields of a kinds list that name a kind the driver supports, in order, joined by
// commas and cut to 127 characters.
std::string filter_kinds(const char *list, const dvb_ts_tuner_metadata *metadata) {
  // With "dvbt, foo,dvbc" and a driver that supports only dvbt and dvbc, the result is
  // "dvbt,dvbc". A name listed twice is kept twice.
  std::string kept;
  str_seg cursor = {list, static_cast<int>(strlen(list))};
  while (cursor.str != nullptr) {
    str_seg token;
    str_next_token(&token, &cursor, ",");
    str_seg field;
    str_seg_strip(&field, token.str, token.len);
    for (int kind = 0; kind < kKindCount; kind++) {
      // Segments carry a length instead of a terminator, so the lengths are compared first; this
      // also keeps "dvb" from matching "dvbt".
      size_t n = strlen(kKindNames[kind]);
      if (static_cast<size_t>(field.len) == n && memcmp(field.str, kKindNames[kind], n) == 0 &&
          metadata->supports_kind(kind) != 0) {
        if (!kept.empty()) kept += ',';
        kept += kKindNames[kind];
        break;
      }
    }
  }
  // All five names joined take 24 characters, so only a list with repeats gets this long. The cut
  // counts characters and can fall inside a name.
  if (kept.size() > kKindsListMax) kept.resize(kKindsListMax);
  return kept;
}

// Wraps the C function that fills a caller's buffer; 128 bytes are ample for the 24 characters of
// a full list.
std::string default_kinds(const dvb_ts_tuner_metadata *metadata) {
  char buffer[kKindsListMax + 1];
  dvb_config_get_default_dvb_kinds_str(metadata, buffer, sizeof buffer);
  return buffer;
}

// For log lines only: "%s" must not be given a null pointer.
const char *spi_text(int spi_type) {
  const char *text = dvb_ts_spi_type_to_string(spi_type);
  return text != nullptr ? text : "(null)";
}

// Creates and publishes the empty list (capacity 2) when there is none yet.
void ensure_list() {
  if (dvb_ts_tuner_configs != nullptr) return;
  auto *list = static_cast<dvb_ts_tuner_config_list *>(calloc(1, sizeof(dvb_ts_tuner_config_list)));
  if (list == nullptr) abort();
  dvb_ts_tuner_config_list_ensure_capacity(list, 2);
  dvb_ts_tuner_configs = list;
}

// Builds the name of a numbered property: "spi_type" and 0 give "spi_type.0".
std::string key_for(const char *name, int n) { return std::string(name) + "." + std::to_string(n); }

constexpr long kMaxDeviceNumber = 255;

// A device number of the linux_dvb driver ("linux_dvb_adapter.N", "linux_dvb_frontend.N"): a whole
// decimal number from 0 to 255; 0 when absent. False, logged, for any other text.
bool read_device_number(const properties *config, const char *name, int n, int32_t *out) {
  const std::string key = key_for(name, n);
  const char *text = properties_get(config, key.c_str());
  *out = 0;
  if (text == nullptr) return true;
  // strtol reports overflow only through errno and does not clear it on success, so an old value
  // would look like a failure.
  errno = 0;
  char *end = nullptr;
  const long value = strtol(text, &end, 10);
  // The digit test refuses empty text, signs and leading blanks, which strtol would accept. "12a"
  // fails at *end, "256" at the limit, and "007" passes as 7.
  if (!isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' || errno != 0 || value > kMaxDeviceNumber) {
    log_print("[dvb_config] %s = '%s' is not a device number (0 to %ld); tuner ignored", key.c_str(), text,
              kMaxDeviceNumber);
    return false;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

// Configures at most one tuner from a file that holds just its hardware id. An unreadable file or
// unknown id leaves the list empty. The kinds are the driver's defaults; the supported kinds file
// is not consulted here.
void load_legacy(const std::string &id_path) {
  log_print("[dvb_config] loading in legacy mode");
  char *id = FS_read_string(id_path.c_str(), 256);
  if (id == nullptr) {
    log_print("[dvb_config] failed to read from %s: %s", id_path.c_str(), strerror(errno));
    return;
  }
  str_strip(id);
  const dvb_ts_tuner_metadata *metadata = dvb_ts_tuner_get_metadata_by_hardware_id(id);
  if (metadata == nullptr) {
    log_print("[dvb_config] hardware_id '%s' is unknown; ignored", id);
    free(id);
    return;
  }
  log_print("[dvb_config] using hardware ID: '%s'", id);
  log_print("[dvb_config] using spi type: %s", spi_text(metadata->default_spi_type));
  // -1 stands for "not specified" and survives when the file or the key is absent.
  int power_gpio = -1;
  int power_value = -1;
  properties *config = properties_load_from_internal_file(chansweep::root_path("/fconfig/dvb_hardware_config.txt").c_str());
  if (config != nullptr) {
    power_gpio = properties_get_int(config, "cxd2831_power_gpio_number", -1);
    power_value = properties_get_int(config, "cxd2831_power_gpio_poweron_value", -1);
    log_print("[dvb_config] using cxd2831_power params: %d, %d", power_gpio, power_value);
    properties_free(config);
  } else {
    log_print("[dvb_config] cxd2831_power params: not specified");
  }
  std::string kinds = default_kinds(metadata);
  // I2C address and antenna power cannot be given in this mode, hence the -1 values. The record
  // holds its own copy of id, which is freed next.
  dvb_ts_tuner_config_list_add(dvb_ts_tuner_configs,
                               dvb_ts_tuner_config_create(id, metadata->default_spi_type, -1, power_gpio, power_value,
                                                          -1, -1, kinds.c_str()));
  free(id);
}

}  // namespace

extern "C" {

// Null means not loaded yet. A list with no entries still counts as loaded, so code that empties
// the configuration must set this back to null.
dvb_ts_tuner_config_list *dvb_ts_tuner_configs = nullptr;

// Both texts are copied, so the caller keeps its own. The linux_dvb adapter and frontend have no
// parameter and start as 0 from calloc. Running out of memory ends the process, so the result is
// not null.
dvb_ts_tuner_config *dvb_ts_tuner_config_create(const char *hardware_id, int spi_type, int i2c_address,
                                                int cxd2831_power_gpio_number, int cxd2831_power_gpio_poweron_value,
                                                int dvbt_antenna_power_gpio_number,
                                                int dvbt_antenna_power_gpio_poweron_value,
                                                const char *supported_dvb_kinds) noexcept {
  auto *config = static_cast<dvb_ts_tuner_config *>(calloc(1, sizeof(dvb_ts_tuner_config)));
  if (config == nullptr) abort();
  config->hardware_id = copy_or_empty(hardware_id);
  config->spi_type = spi_type;
  config->i2c_address = i2c_address;
  config->cxd2831_power_gpio_number = cxd2831_power_gpio_number;
  config->cxd2831_power_gpio_poweron_value = cxd2831_power_gpio_poweron_value;
  config->dvbt_antenna_power_gpio_number = dvbt_antenna_power_gpio_number;
  config->dvbt_antenna_power_gpio_poweron_value = dvbt_antenna_power_gpio_poweron_value;
  config->supported_dvb_kinds = copy_or_empty(supported_dvb_kinds);
  return config;
}

// An empty list gets exactly count slots; otherwise capacity grows by 2n + 1 until it suffices.
// Starting from 2, a third tuner gives 5 slots and a sixth gives 11. New slots are uninitialised,
// and count is left alone.
void dvb_ts_tuner_config_list_ensure_capacity(dvb_ts_tuner_config_list *list, int count) noexcept {
  if (list->capacity >= count) return;
  int capacity = list->capacity;
  if (capacity == 0) {
    capacity = count;
  } else {
    while (capacity < count) capacity = 2 * capacity + 1;
  }
  auto *items = static_cast<dvb_ts_tuner_config **>(
      realloc(list->items, static_cast<size_t>(capacity) * sizeof(dvb_ts_tuner_config *)));
  if (items == nullptr) abort();
  list->items = items;
  list->capacity = capacity;
}

// The list takes over the record: dvb_config_reset later frees it together with its texts. The
// same record must therefore not be added twice.
void dvb_ts_tuner_config_list_add(dvb_ts_tuner_config_list *list, dvb_ts_tuner_config *config) noexcept {
  dvb_ts_tuner_config_list_ensure_capacity(list, list->count + 1);
  list->items[list->count++] = config;
}

// Joins the driver's default kinds in table order. The text is cut to size - 1 characters and then
// terminated; with a size of 0 or less the buffer is not written at all.
void dvb_config_get_default_dvb_kinds_str(const dvb_ts_tuner_metadata *metadata, char *buffer, int size) noexcept {
  if (size <= 0) return;
  std::string kinds;
  for (int kind = 0; kind < kKindCount; kind++) {
    if (metadata->is_default_kind(kind) == 0) continue;
    if (!kinds.empty()) kinds += ',';
    kinds += kKindNames[kind];
  }
  size_t n = kinds.size() < static_cast<size_t>(size - 1) ? kinds.size() : static_cast<size_t>(size - 1);
  memcpy(buffer, kinds.data(), n);
  buffer[n] = '\0';
}

// Returns 1 only if the file was read and no entry was refused. After a 0 the accepted entries are
// still in the list, so a partly wrong file leaves the usable tuners working. Entries are
// appended, so loading a second time adds to what is there.
int dvb_config_load_from(const char *path) noexcept {
  // Called on its own by another program, it loads into a list of its own making; the first
  // accessor then finds the configuration loaded.
  ensure_list();
  properties *config = properties_load_from_internal_file(path);
  if (config == nullptr) {
    log_print("[dvb_config] no tuners configured");
    return 0;
  }
  int result = 1;
  for (int n = 0;; n++) {
    const char *id = properties_get(config, key_for("hardware_id", n).c_str());
    // Numbering must run from 0 without gaps: with hardware_id.0 and hardware_id.2 only the first
    // tuner is found.
    if (id == nullptr) break;
    const dvb_ts_tuner_metadata *metadata = dvb_ts_tuner_get_metadata_by_hardware_id(id);
    if (metadata == nullptr) {
      log_print("[dvb_config] hardware_id '%s' is not supported; ignored", id);
      result = 0;
      // A refused entry does not end the loop, unlike a missing one, so later tuners still get
      // their turn.
      continue;
    }
    // The driver's own default goes along for entries without a spi_type.
    int spi_type = dvb_ts_spi_type_from_string(properties_get(config, key_for("spi_type", n).c_str()),
                                               metadata->default_spi_type);
    int i2c_address = properties_get_int(config, key_for("i2c_address", n).c_str(), -1);
    int power_gpio = properties_get_int(config, key_for("cxd2831_power_gpio_number", n).c_str(), -1);
    int power_value = properties_get_int(config, key_for("cxd2831_power_gpio_poweron_value", n).c_str(), -1);
    int antenna_gpio = properties_get_int(config, key_for("dvbt_antenna_power_gpio_number", n).c_str(), -1);
    int antenna_value = properties_get_int(config, key_for("dvbt_antenna_power_gpio_poweron_value", n).c_str(), -1);
    int32_t adapter = 0;
    int32_t frontend = 0;
    // Evaluation stops at the first bad number, so an entry with both wrong logs only the adapter.
    if (!read_device_number(config, "linux_dvb_adapter", n, &adapter) ||
        !read_device_number(config, "linux_dvb_frontend", n, &frontend)) {
      result = 0;
      continue;
    }
    std::string defaults = default_kinds(metadata);
    std::string configured;
    std::string kinds_path = chansweep::root_path("/config/supported_dvb_kinds.txt");
    // When this file exists it replaces the supported_dvb_kinds.N property for every tuner. If it
    // exists but cannot be read, the driver's defaults apply and the property is still ignored.
    if (FS_is_regular_file(kinds_path.c_str())) {
      log_print("[dvb_config] using list of supported dvb kinds from %s", kinds_path.c_str());
      char *text = FS_read_string(kinds_path.c_str(), 128);
      if (text != nullptr) {
        str_strip(text);
        // The file is read anew for each tuner, so the text from the previous round is released
        // before the new one is kept.
        free(supported_kinds_text);
        supported_kinds_text = text;
        configured = text;
      } else {
        configured = defaults;
      }
    } else {
      configured = properties_get_str(config, key_for("supported_dvb_kinds", n).c_str(), defaults.c_str());
    }
    // Both sources pass through the filter, so a file shared by different tuners leaves each with
    // just the kinds its driver supports. The list may come out empty; the tuner is added all the
    // same.
    std::string kinds = filter_kinds(configured.c_str(), metadata);
    log_print("[dvb_config] adding tuner config: id=%s, spi=%s, i2c_address=%d, cxd2831_power=(%d,%d), "
              "dvbt_antenna_power=(%d, %d) dvb_kinds=(%s)",
              id, spi_text(spi_type), i2c_address, power_gpio, power_value, antenna_gpio, antenna_value,
              kinds.c_str());
    dvb_ts_tuner_config *record = dvb_ts_tuner_config_create(id, spi_type, i2c_address, power_gpio, power_value,
                                                             antenna_gpio, antenna_value, kinds.c_str());
    // Set after creation, since dvb_ts_tuner_config_create takes no device numbers.
    record->linux_dvb_adapter = adapter;
    record->linux_dvb_frontend = frontend;
    dvb_ts_tuner_config_list_add(dvb_ts_tuner_configs, record);
  }
  properties_free(config);
  return result;
}

// Loads on the first call and returns at once afterwards. The list is published before any file is
// read, so a failed load leaves an empty list and is not tried again. The legacy id file takes
// precedence over numbered properties.
void dvb_config_ensure_loaded(void) noexcept {
  if (dvb_ts_tuner_configs != nullptr) return;
  ensure_list();
  std::string id_path = chansweep::root_path("/fconfig/dvb_hardware_id.txt");
  if (FS_is_regular_file(id_path.c_str())) {
    load_legacy(id_path);
    return;
  }
  log_print("[dvb_config] loading in normal mode");
  // The result is not needed here: whatever tuners were accepted are used, and the count is logged
  // next.
  dvb_config_load_from(chansweep::root_path("/fconfig/dvb_hardware_config.txt").c_str());
  log_print("[dvb_config] %d tuners configured", dvb_ts_tuner_configs->count);
}

int dvb_config_get_num_tuner_configs(void) noexcept {
  dvb_config_ensure_loaded();
  return dvb_ts_tuner_configs->count;
}

// The record still belongs to the list; callers must not free it, and it is gone after
// dvb_config_reset. An index outside the list gives null.
dvb_ts_tuner_config *dvb_config_get_tuner_config_by_ndx(int index) noexcept {
  dvb_config_ensure_loaded();
  if (index < 0 || index >= dvb_ts_tuner_configs->count) return nullptr;
  return dvb_ts_tuner_configs->items[index];
}

// The order of the configuration decides: the first accepted tuner is the default, not necessarily
// the one numbered 0, as refused entries take no place in the list.
dvb_ts_tuner_config *dvb_config_get_default_tuner_config(void) noexcept {
  dvb_config_ensure_loaded();
  return dvb_ts_tuner_configs->count > 0 ? dvb_ts_tuner_configs->items[0] : nullptr;
}

// The second accepted tuner, or null when fewer than two are configured.
dvb_ts_tuner_config *dvb_config_get_alternative_tuner_config(void) noexcept {
  dvb_config_ensure_loaded();
  return dvb_ts_tuner_configs->count > 1 ? dvb_ts_tuner_configs->items[1] : nullptr;
}

// Looks for the kind's name as a whole field of the record's comma-separated list. The range check
// must come before the name table is indexed.
int dvb_kind_supported_by_config(const dvb_ts_tuner_config *config, int kind) noexcept {
  if (config == nullptr || config->supported_dvb_kinds == nullptr || kind < 0 || kind >= kKindCount) return 0;
  const char *name = kKindNames[kind];
  size_t n = strlen(name);
  str_seg cursor = {config->supported_dvb_kinds, static_cast<int>(strlen(config->supported_dvb_kinds))};
  while (cursor.str != nullptr) {
    str_seg token;
    str_next_token(&token, &cursor, ",");
    str_seg field;
    str_seg_strip(&field, token.str, token.len);
    if (static_cast<size_t>(field.len) == n && memcmp(field.str, name, n) == 0) return 1;
  }
  return 0;
}

// Matches the id exactly, including case, and calls only the matching driver's entry function.
// Null gives null, as an unknown id does.
const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_by_hardware_id(const char *id) noexcept {
  struct Driver {
    const char *id;
    const dvb_ts_tuner_metadata *(*entry)(void);
  };
  static const Driver drivers[] = {
      {"mxl241sf", dvb_ts_tuner_get_metadata_mxl241sf},
      {"cxd2834_and_cxd2831", dvb_ts_tuner_get_metadata_cxd2834_and_cxd2831},
      {"cxd2817_and_cxd2831", dvb_ts_tuner_get_metadata_cxd2817_and_cxd2831},
      {"cxd2828_and_cxd2831", dvb_ts_tuner_get_metadata_cxd2828_and_cxd2831},
      {"ds3000_and_ts2022", dvb_ts_tuner_get_metadata_ds3000_and_ts2022},
      {"mn88436_and_mxl603", dvb_ts_tuner_get_metadata_mn88436_and_mxl603},
      {"linux_dvb", dvb_ts_tuner_get_metadata_linux_dvb},
  };
  if (id != nullptr) {
    for (const Driver &driver : drivers) {
      if (strcmp(id, driver.id) == 0) return driver.entry();
    }
  }
  if (!unsupported_id_reported) {
    unsupported_id_reported = true;
    log_print("Tuner::get_metadata(): unsupported DVB hardware ID '%s' is provided", id != nullptr ? id : "(null)");
  }
  return nullptr;
}

// The first tuner in configuration order whose list has the kind wins, even if a later one has it
// too. What counts is the configured list, not all the driver could do.
const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_for_kind(int kind) noexcept {
  dvb_config_ensure_loaded();
  for (int i = 0; i < dvb_ts_tuner_configs->count; i++) {
    const dvb_ts_tuner_config *config = dvb_ts_tuner_configs->items[i];
    if (dvb_kind_supported_by_config(config, kind)) return dvb_ts_tuner_get_metadata_by_hardware_id(config->hardware_id);
  }
  return nullptr;
}

// These three ask whether a configured tuner receives the kind, so the first call may read the
// configuration files.
int embedded_dvbt_is_supported(void) noexcept { return dvb_ts_tuner_get_metadata_for_kind(DVB_KIND_DVBT) != nullptr; }
int embedded_dvbc_is_supported(void) noexcept { return dvb_ts_tuner_get_metadata_for_kind(DVB_KIND_DVBC) != nullptr; }
int embedded_dvbs_is_supported(void) noexcept { return dvb_ts_tuner_get_metadata_for_kind(DVB_KIND_DVBS) != nullptr; }

}  // extern "C"

// Frees each record with its texts, then the array and the list. Setting the pointer to null makes
// the next accessor load again from the files. Record pointers obtained earlier are invalid
// afterwards.
void chansweep::dvb_config_reset() {
  if (dvb_ts_tuner_configs != nullptr) {
    for (int i = 0; i < dvb_ts_tuner_configs->count; i++) {
      dvb_ts_tuner_config *config = dvb_ts_tuner_configs->items[i];
      free(config->hardware_id);
      free(config->supported_dvb_kinds);
      free(config);
    }
    free(dvb_ts_tuner_configs->items);
    free(dvb_ts_tuner_configs);
    dvb_ts_tuner_configs = nullptr;
  }
  free(supported_kinds_text);
  supported_kinds_text = nullptr;
  unsupported_id_reported = false;
}
