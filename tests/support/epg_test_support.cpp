// Test helpers for the EPG cache.
#include "tests/support/epg_test_support.hpp"

#include <cstdlib>
#include <ctime>

#include "dvb/epg/epg_cache.h"
#include "tests/support/test_env.hpp"
#include "util/clock.hpp"

namespace chansweep::test {

void reset_epg_cache() {
  object_by_string_map *channels = epg_cache_initialize();
  std::vector<std::string> keys;
  const char **texts = object_by_string_map_get_keys(channels);
  // Copies each key before the first channel is cleared, since clearing changes the map that the
  // keys were taken from.
  for (int i = 0; i < object_by_string_map_size(channels); i++) keys.emplace_back(texts[i]);
  // Frees just the pointer array; the key strings are left alone.
  free(texts);
  for (const std::string &key : keys) epg_cache_clear_channel(key.c_str());
  epg_cache_set_default_channel_params(1, 86400);
  epg_cache_set_update_listener(nullptr);
}

int64_t utc(int year, int month, int day, int hour, int minute, int second) {
  // Whole days become seconds, then the time of day is added: 1970-01-02 01:00:00 gives 86400 +
  // 3600 = 90000.
  return chansweep::clock::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second;
}

}  // namespace chansweep::test
