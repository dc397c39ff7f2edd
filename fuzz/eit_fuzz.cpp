// Fuzz target for the EIT extraction: dvb_parse_eit on one section, dvb_parse_epg on a buffer of
// sections (raw, or with every section's CRC_32 made right so the sections reach the parser).
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dvb/epg/eit.h"
#include "dvb/epg/epg_cache.h"
#include "dvb/si/mpeg_utils.h"

namespace {

// Sets the CRC_32 of every whole section in the buffer.
void fix_crcs(std::vector<uint8_t> &buffer) {
  size_t at = 0;
  while (buffer.size() - at > 3) {
    const size_t length = 3 + (((buffer[at + 1] & 0x0F) << 8) | buffer[at + 2]);
    if (length > buffer.size() - at) break;
    if (length >= 4) {
      const uint32_t crc = mpeg_utils_calculate_crc_32(&buffer[at], static_cast<int>(length - 4));
      for (int i = 0; i < 4; i++) buffer[at + length - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
    at += length;
  }
}

// Reads back every channel (which sorts it and removes overlaps), then empties the cache so that
// it does not grow from one input to the next.
void read_back_and_clear() {
  object_by_string_map *channels = epg_cache_initialize();
  const int count = object_by_string_map_size(channels);
  const char **keys = object_by_string_map_get_keys(channels);
  std::vector<std::string> names(keys, keys + count);
  free(keys);
  for (const std::string &key : names) {
    epg_program_list *list = epg_program_list_create();
    epg_cache_get_programs(list, nullptr, key.c_str(), INT32_MIN, INT32_MAX, 1);
    epg_program_list_free(list);
    epg_cache_clear_channel(key.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = [] {
    // The trace goes to a sink; libFuzzer and the sanitizers keep their own standard error.
    FILE *sink = fopen("/dev/null", "w");
    if (sink != nullptr) stderr = sink;
    epg_cache_initialize();
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  const int mode = data[0] % 3;
  std::vector<uint8_t> bytes(data + 1, data + size);
  const int length = static_cast<int>(bytes.size());
  if (mode == 0) {
    // Twice: the second pass takes the repeated-event path of the cache.
    dvb_parse_eit(bytes.data(), length);
    dvb_parse_eit(bytes.data(), length);
  } else {
    if (mode == 2) fix_crcs(bytes);
    dvb_parse_epg(bytes.data(), length);
  }
  read_back_and_clear();
  return 0;
}
