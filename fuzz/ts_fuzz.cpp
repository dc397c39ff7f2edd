// libFuzzer target: transport-stream files through the media SDK stand-in's demultiplexer and the
// SI acquisition (ISO/IEC 13818-1 clause 2.4.4 section reassembly), as the "-ts" form reads them.
// Input: byte 0 holds flags (1 skip the CRC test so that mutated sections reach the tables,
// 2 a byte limit from bytes 1-2 in units of 188, 4 dump the EPG, 8 single-service mode with the
// service id of the next two bytes and recorder mode once its PIDs are known, 16/32 the default
// text encoding); the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "dvb/acquisition/acquisition.h"
#include "dvb/scan/scan_modes.h"
#include "dvb/si/si_parser.h"
#include "dvb/text/charset_tools.h"
#include "dvb/acquisition/acquisition.hpp"
#include "dvb/si/si.hpp"
#include "tests/support/epg_test_support.hpp"
#include "util/clock.hpp"

namespace {

std::string fuzz_root;
std::string stream_path;
std::string dump_path;

void remove_fuzz_root() {
  std::error_code ignored;
  std::filesystem::remove_all(fuzz_root, ignored);
}

// The demultiplexer's contract: a buffer holds whole sections back to back, none cut off.
void check_section_buffer(int, const uint8_t *buffer, uint32_t size) {
  if (size == 0) __builtin_trap();
  uint32_t at = 0;
  while (at < size) {
    if (size - at < 3) __builtin_trap();
    const uint32_t length = 3 + (((buffer[at + 1] & 0x0F) << 8) | buffer[at + 2]);
    if (length > size - at) __builtin_trap();
    at += length;
  }
}

// Recorder mode delivers whole packets.
void check_packets(const uint8_t *buffer, uint32_t size) {
  if (size % 188 != 0) __builtin_trap();
  for (uint32_t at = 0; at < size; at += 188) {
    if (buffer[at] != 0x47) __builtin_trap();
  }
}

bool write_stream(const uint8_t *data, size_t size) {
  FILE *file = fopen(stream_path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = fwrite(data, 1, size, file) == size;
  return fclose(file) == 0 && written;
}

void free_channels(dvb_channel *channels) {
  while (channels != nullptr) {
    dvb_channel *next = channels->next;
    dvb_channel_free(channels);
    channels = next;
  }
}

// Single-service mode, then recorder mode once the service's PIDs are known; at most a bounded
// number of steps, so that a run that never ends shows as a time-out.
void single_service_run(int service_id, uint32_t byte_limit) {
  DvbTsSiParser *acq = dvb_ts_si_parser_create();
  dvb_ts_si_parser_read_from_file(acq, stream_path.c_str(), byte_limit);
  dvb_ts_si_parser_set_single_service_mode(acq);
  if (dvb_ts_si_parser_start(acq, 0)) {
    dvb_ts_si_parser_set_service_id(acq, service_id);
    bool recording = false;
    for (int step = 0; step < 100000; step++) {
      if (!recording && dvb_ts_si_parser_got_service_pids(acq)) {
        dvb_ts_si_parser_switch_to_recorder_mode(acq, check_packets);
        recording = true;
      }
      if (dvb_ts_si_parser_next(acq) != 0) break;
    }
  }
  dvb_channel *channels = nullptr;
  dvb_tune_params params{};
  dvb_ts_si_parser_finish(acq, &channels, &params);
  for (dvb_channel *c = channels; c != nullptr; c = c->next) {
    if (c->transponder != &params || c->service_name == nullptr) __builtin_trap();
  }
  free_channels(channels);
  dvb_ts_si_parser_free(acq);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ts_fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) abort();
  fuzz_root = pattern;
  std::filesystem::create_directories(fuzz_root + "/tmp");
  std::filesystem::create_directories(fuzz_root + "/config");
  stream_path = fuzz_root + "/input.ts";
  dump_path = fuzz_root + "/epg.txt";
  setenv("CHANSWEEP_ROOT", fuzz_root.c_str(), 1);
  atexit(remove_fuzz_root);
  chansweep::clock::use_virtual();
  chansweep::set_acquisition_intake_hook(check_section_buffer);
  chansweep::test::reset_epg_cache();
  // The SI trace would swamp the fuzzer's log; libFuzzer and the sanitizers still report.
  stderr = fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const uint8_t flags = data[0];
  size_t at = 1;
  uint32_t byte_limit = 0;
  if ((flags & 2) != 0 && size >= at + 2) {
    byte_limit = 188u * ((data[at] << 8) | data[at + 1]);
    at += 2;
  }
  int service_id = 0;
  if ((flags & 8) != 0 && size >= at + 2) {
    service_id = (data[at] << 8) | data[at + 1];
    at += 2;
  }
  if (!write_stream(data + at, size - at)) abort();
  chansweep::si_parser_skip_crc_for_fuzzing((flags & 1) != 0);
  dvb_default_encoding = ((flags >> 4) & 3) % 3;

  if ((flags & 8) != 0) {
    single_service_run(service_id, byte_limit);
  } else {
    string_array *results = string_array_create_empty();
    const char *dump = (flags & 4) != 0 ? dump_path.c_str() : nullptr;
    perform_si_parsing(nullptr, stream_path.c_str(), byte_limit, dump, results);
    for (int i = 0; i < results->size; i++) {
      if (results->items[i] == nullptr) __builtin_trap();
    }
    string_array_free(results);
  }
  // A file-fed parser fills the process-wide EPG cache; empty it so that inputs stay independent.
  chansweep::test::reset_epg_cache();
  return 0;
}
