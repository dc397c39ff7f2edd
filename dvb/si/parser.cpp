// SI parser core: section intake with the CRC test and table dispatch, section maps, completion
// test, EIT dispatch and the static instance; ISO/IEC 13818-1 2.4.4 and ETSI EN 300 468 5.1.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "dvb/si/si.hpp"
#include "dvb/si/observer.hpp"
#include "dvb/si/si_parser.h"
#include "dvb/si/field_reader.h"
#include "dvb/epg/eit.h"
#include "util/clock.hpp"
#include "util/file_utils.h"
#include "util/file_utils.hpp"
#include "util/log.h"

namespace chansweep {
namespace {

// Cuts a buffer of SI bytes into sections, tests the CRC of the long-form ones and hands them on
// by table id to handlers, which record their findings in the dvb_si_parser. Data goes from
// dvb_si_parser_next() through handle_section() to the handlers, and dvb_si_parser_finished()
// reads the same record to tell whether the scan can end. The static parser is built on first use,
// runs offline and keeps its bouquets in a list outside the record. The observer and the static
// parser are shared by the whole process, while the cache of checked sections belongs to one
// thread.
bool skip_crc_for_fuzzing = false;

SiObserver observer_record;
bool observer_set = false;

bool is_eit_table(uint8_t table_id) { return table_id >= 0x4E && table_id <= 0x6F; }

dvb_si_parser *_dvb_si_parser_static_instance = nullptr;
dvb_bouquet *_dvb_bouquets = nullptr;

// Sections that passed the CRC check lately, found by their CRC_32 field: a carousel sends the
// same sections over and over, and comparing the bytes costs far less than computing the CRC
// again. Per thread, like the parsers that use it. The copies are bounded by bytes: a stream of
// ever new large sections would otherwise keep up to 4,096 of them, 16 MiB; past the bound the
// cache starts afresh, and the sections that repeat fill it again.
class VerifiedSections {
 public:
  static constexpr size_t kMaxBytes = size_t{1} << 20;

  // The CRC field only picks the slot; the full comparison decides. An empty slot has size 0 and
  // never matches, since crc_ok() asks only about sections of 4 bytes or more, so memcmp gets no
  // null pointer.
  bool contains(const uint8_t *section, int size) const {
    const Slot &slot = slots_[slot_of(section, size)];
    return slot.size == size && memcmp(slot.bytes.get(), section, static_cast<size_t>(size)) == 0;
  }
  void add(const uint8_t *section, int size) {
    Slot &slot = slots_[slot_of(section, size)];
    // The old occupant is taken off the total before its slot is emptied, as its size is lost
    // then. With 1,048,000 bytes held, 100 of them in this slot, a new section of 1,000 would make
    // 1,048,900, above 1,048,576, so all slots are cleared and the total restarts at 1,000.
    bytes_ -= static_cast<size_t>(slot.size);
    slot = Slot{};
    if (bytes_ + static_cast<size_t>(size) > kMaxBytes) clear();
    slot.bytes.reset(new uint8_t[static_cast<size_t>(size)]);
    memcpy(slot.bytes.get(), section, static_cast<size_t>(size));
    slot.size = size;
    bytes_ += static_cast<size_t>(size);
  }
  size_t bytes() const { return bytes_; }

 private:
  struct Slot {
    std::unique_ptr<uint8_t[]> bytes;
    int size = 0;
  };
  static constexpr size_t kSlots = 4096;
  static size_t slot_of(const uint8_t *section, int size) {
    // The section must have at least 4 bytes. A CRC field of 0x12345678 and a size of 0x20 give
    // 0x12345658, whose low 12 bits choose slot 0x658.
    return (be32(section + size - 4) ^ static_cast<uint32_t>(size)) % kSlots;
  }
  void clear() {
    for (Slot &slot : slots_) slot = Slot{};
    bytes_ = 0;
  }
  std::array<Slot, kSlots> slots_;
  size_t bytes_ = 0;
};

thread_local VerifiedSections verified_sections;

bool crc_ok(const uint8_t *section, int size) {
  if (size < 4) return mpeg_utils_calculate_crc_32(section, size) == 0;
  VerifiedSections &verified = verified_sections;
  if (verified.contains(section, size)) return true;
  // Run over a whole section with its CRC_32, the calculation leaves 0 when the bytes are intact.
  // Only such sections are added, so a damaged one finds no match and is computed and refused each
  // time it comes.
  if (mpeg_utils_calculate_crc_32(section, size) != 0) return false;
  verified.add(section, size);
  return true;
}

constexpr uint32_t kTimeoutMs = 11000;
constexpr int64_t kMinimumScanMs = 3000;

uint64_t monotonic_ms() { return static_cast<uint64_t>(clock::monotonic_us() / 1000); }

// The state of a new parser; the record's owned parts must have been released.
void init_parser(dvb_si_parser *parser) {
  memset(parser, 0, sizeof *parser);
  parser->start_ms = monotonic_ms();
  parser->timeout_ms = kTimeoutMs;
  // No 16-bit program number equals -1, so no service is of interest until a caller sets one.
  parser->service_id = -1;
  parser->dump_pmt = FS_path_exists(root_path("/tmp/pmt").c_str()) ? 1 : 0;
  parser->check_dvb_crc = FS_path_exists(root_path("/config/check_dvb_crc").c_str()) ? 1 : 0;
}

void init_static_instance(dvb_si_parser *parser) {
  init_parser(parser);
  parser->bouquets = &_dvb_bouquets;
  parser->offline = 1;
}

// One whole section after the length checks. A handler that stops abandons its own section
// only: the next section of the buffer is bounded by its own length and still handled, so one
// malformed section cannot hide the tables that happen to share its buffer.
void handle_section(dvb_si_parser *parser, const uint8_t *section, int size) {
  const uint8_t table_id = section[0];
  // A clear section_syntax_indicator marks the short form, which gets no CRC test here; only the
  // TDT is handled, others are dropped without a log line.
  if ((section[1] & 0x80) == 0) {
    if (table_id == 0x70) si_parser_handle_tdt(parser, section, size);
    return;
  }
  if (!skip_crc_for_fuzzing && !crc_ok(section, size)) {
    parser->crc_error_count++;
    log_print("dvb_si_parser_next() END; CRC Error %d", parser->crc_error_count);
    return;
  }
  // The export of a tuned scan collects EPG as a recording's scan does; the parser's own handling
  // of the EIT (its completion test) stays as it is.
  if (observer_set && observer_record.live_epg && !parser->offline && is_eit_table(table_id)) {
    // Offline parsers are left out because dvb_si_parser_parse_eit() already passes their sections
    // on, and they would be extracted twice.
    dvb_parse_eit(section, size);
  }
  switch (table_id) {
    case 0x00:
      dvb_si_parser_parse_pat(parser, section, size);
      return;
    case 0x02:
      dvb_si_parser_parse_pmt(parser, section, size);
      return;
    case 0x40:
      dvb_si_parser_parse_nit(parser, section, size);
      return;
    case 0x42:
      dvb_si_parser_parse_sdt(parser, section, size);
      return;
    case 0x46:
    case 0x73:
      return;
    case 0x4A:
      dvb_si_parser_parse_bat(parser, section, size);
      return;
    case 0x4E:
      dvb_si_parser_parse_eit(parser, section, size);
      return;
    case 0x70:
      si_parser_handle_tdt(parser, section, size);
      return;
    case 0xC7:
      dvb_si_parser_parse_mgt(parser, section, size);
      return;
    case 0xC8:
      dvb_si_parser_parse_tvct(parser, section, size);
      return;
    case 0xC9:
      log_print("dvb_si_parser_parse_cvct()");
      return;
    case 0xCA:
      log_print("dvb_si_parser_parse_atsc_rrt()");
      return;
    case 0xCB:
      dvb_si_parser_parse_atsc_eit(parser, section, size);
      return;
    case 0xCC:
      log_print("dvb_si_parser_parse_atsc_ett()");
      if (observer_set && observer_record.atsc_text != nullptr) read_atsc_ett(section, size);
      return;
    case 0xCD:
      dvb_si_parser_parse_atsc_stt(section, size);
      return;
    case 0xD3:
      log_print("dvb_si_parser_parse_dcct()");
      return;
    case 0xD4:
      log_print("dvb_si_parser_parse_dccsct()");
      return;
    default:
      break;
  }
  // 0x4E has returned above. A live parser drops the rest of the EIT range here, as one 0x4E
  // section is enough to set eit_found.
  if (table_id >= 0x4F && table_id <= 0x6F) {
    if (parser->offline) dvb_si_parser_parse_eit(parser, section, size);
    return;
  }
  log_print("dvb_si_parser_next() unexpected table_id 0x%02x", table_id);
}

}  // namespace

void si_parser_skip_crc_for_fuzzing(bool skip) { skip_crc_for_fuzzing = skip; }

size_t si_parser_verified_section_bytes() { return verified_sections.bytes(); }

const SiObserver *si_observer() { return observer_set ? &observer_record : nullptr; }

void set_si_observer(const SiObserver *observer) {
  observer_set = observer != nullptr;
  // Storing an empty record on removal drops the old callbacks. A pointer got earlier from
  // si_observer() leads to this same record and sees the change.
  observer_record = observer != nullptr ? *observer : SiObserver{};
}

}  // namespace chansweep

using namespace chansweep;

extern "C" {

dvb_si_parser *dvb_si_parser_create(void) noexcept {
  auto *parser = static_cast<dvb_si_parser *>(malloc(sizeof(dvb_si_parser)));
  if (parser == nullptr) abort();
  init_parser(parser);
  return parser;
}

// Releases the PID list and the channels but resets no other field: flags such as pat_parsed keep
// their values and the bouquets are left alone. The pointers end up null, so a second call finds
// nothing to free.
void dvb_si_parser_cleanup(dvb_si_parser *parser) noexcept {
  free(parser->atsc_pids);
  parser->atsc_pids = nullptr;
  parser->atsc_pid_count = 0;
  while (parser->channels != nullptr) {
    dvb_channel *next = parser->channels->next;
    dvb_channel_free(parser->channels);
    parser->channels = next;
  }
}

void dvb_si_parser_free(dvb_si_parser *parser) noexcept {
  if (parser == nullptr) return;
  log_print("crc_error_count = %d", parser->crc_error_count);
  dvb_si_parser_cleanup(parser);
  free(parser);
}

int dvb_si_parser_next(dvb_si_parser *parser, const uint8_t *data, int len) noexcept {
  SectionReader buffer(data, len);
  while (!buffer.empty()) {
    if (buffer.remaining() < 3) {
      log_print("dvb_si_parser_next() invalid data for si_tab");
      return 1;
    }
    // The 12-bit length counts the bytes after the 3-byte head: 0x42 0xF0 0x25 gives 37 + 3 = 40.
    // The size is at least 3, so the loop always moves on, and at most 4,098.
    const int size = (((buffer.peek(1) & 0x0F) << 8) | buffer.peek(2)) + 3;
    // Without a whole section there is no telling where the next one starts, so the rest of the
    // buffer is given up; the sections before it stay handled.
    if (size > buffer.remaining()) {
      log_print("dvb_si_parser_next() invalid data for sect");
      return 1;
    }
    const uint8_t *section = buffer.take(size, "section");
    handle_section(parser, section, size);
  }
  return 1;
}

int dvb_si_mark_section(dvb_si_section_map *map, int section_number, int last_section_number) noexcept {
  const int current = section_number & 0xFF;
  const int last = last_section_number & 0xFF;
  if (last < current) {
    log_print("dvb_si_mark_section() error: current_num > last_section");
    return 0;
  }
  const bool is_new = map->seen[current] == 0;
  map->seen[current] = 1;
  // With last = 2 and sections 0 and 2 seen, the search over 3 bytes finds the gap at 1; once 1
  // arrives the map is complete. It stays so, even if a later section names a higher last number.
  if (map->complete == 0 && memchr(map->seen, 0, static_cast<size_t>(last) + 1) == nullptr) map->complete = 1;
  dvb_log("dvb_si_mark_section() %s/%s/%u/%u", is_new ? "_" : "X", map->complete ? "A" : "_",
          static_cast<unsigned>(current), static_cast<unsigned>(last));
  return is_new ? 1 : 0;
}

// A live parser needs one 0x4E section, and eit_found turns the later ones away. Offline, this
// handler leaves eit_found alone, so further sections still reach the EPG extraction.
int dvb_si_parser_parse_eit(dvb_si_parser *parser, const uint8_t *section, int len) noexcept {
  if (parser->eit_found) return kGoOn;
  log_print("dvb_si_parser_parse_eit() BEGIN");
  SectionReader r(section, len);
  if (r.remaining() < 14) {
    log_print("dvb_si_parser_parse_eit() END; invalid data for eit");
    return kStop;
  }
  const uint8_t *header = r.take(14, "EIT");
  const unsigned table_id = header[0];
  if (table_id == 0x4E || parser->offline) {
    parser->original_network_id = be16(header + 10);
    if (parser->offline) {
      dvb_parse_eit(section, len);
    } else {
      parser->eit_found = 1;
    }
    log_print("dvb_si_parser_parse_eit() END; table_id = 0x%02x onid = %u", table_id,
              static_cast<unsigned>(parser->original_network_id));
  } else {
    log_print("dvb_si_parser_parse_eit() END; table_id 0x%2X", table_id);
  }
  return kGoOn;
}

int dvb_si_parser_finished(dvb_si_parser *parser) noexcept {
  const uint64_t now = monotonic_ms();
  const int64_t elapsed = now >= parser->start_ms ? static_cast<int64_t>(now - parser->start_ms) : 0;
  // The time limit comes first so that no later return of 0 can hold a live scan open; offline
  // data has no such limit.
  if (!parser->offline && elapsed > static_cast<int64_t>(parser->timeout_ms)) {
    log_print("dvb_si_parser_finished() parsed %d of %d", parser->parsed_pmt_count, parser->pmt_count);
    log_print("Finished (timeout %d ms)", static_cast<int>(parser->timeout_ms));
    return 1;
  }
  if (parser->skip_transponder) {
    log_print("Finished (skip this transponder) in %d ms", static_cast<int>(elapsed));
    return 1;
  }
  if (parser->time_set) {
    log_print("Finished (system time set) in %d ms", static_cast<int>(elapsed));
    return 1;
  }
  // While set_time or check_dvb_crc is set, finding all tables does not end the scan; only the
  // three tests above do.
  if (parser->set_time) return 0;
  if (parser->check_dvb_crc) return 0;
  if (elapsed < kMinimumScanMs) return 0;
  if (!parser->pat_parsed) return 0;

  const dvb_si_section_map &service_table = parser->is_atsc ? parser->vct_sections : parser->sdt_sections;
  const dvb_si_section_map &bat = parser->bat_sections;
  // A BAT is optional: with none of its first three sections seen it is not waited for, but once
  // one of them has come the whole table must.
  const bool bat_done = bat.complete || (bat.seen[0] == 0 && bat.seen[1] == 0 && bat.seen[2] == 0);
  const bool all_found = service_table.complete && parser->eit_found &&
                         parser->parsed_pmt_count >= parser->pmt_count && parser->channels != nullptr && bat_done;
  if (service_table.complete && parser->parsed_pmt_count != parser->old_parsed_pmt_count) {
    parser->old_parsed_pmt_count = parser->parsed_pmt_count;
    log_print("dvb_si_parser_finished() parsed %d of %d", parser->parsed_pmt_count, parser->pmt_count);
  }
  if (all_found) {
    log_print("Finished (all tables found) in %d ms", static_cast<int>(elapsed));
    return 1;
  }
  return 0;
}

void dvb_si_parser_check_static_instance(void) noexcept {
  if (_dvb_si_parser_static_instance != nullptr) return;
  _dvb_si_parser_static_instance = static_cast<dvb_si_parser *>(malloc(sizeof(dvb_si_parser)));
  if (_dvb_si_parser_static_instance == nullptr) abort();
  init_static_instance(_dvb_si_parser_static_instance);
}

int dvb_si_parser_next_static(const uint8_t *data, int len) noexcept {
  dvb_si_parser_check_static_instance();
  return dvb_si_parser_next(_dvb_si_parser_static_instance, data, len);
}

void dvb_si_parser_cleanup_static(void) noexcept {
  if (_dvb_si_parser_static_instance == nullptr) return;
  dvb_si_parser_cleanup(_dvb_si_parser_static_instance);
  while (_dvb_bouquets != nullptr) {
    dvb_bouquet *next = _dvb_bouquets->next;
    dvb_bouquet_free(_dvb_bouquets);
    _dvb_bouquets = next;
  }
  // The instance is reset in place, not freed, so its address stays valid; flags such as is_atsc
  // go back to 0 and must be set again if needed.
  init_static_instance(_dvb_si_parser_static_instance);
}

// The list still belongs to the static parser: the caller must not free it, and
// dvb_si_parser_cleanup_static() ends its life.
void dvb_si_parser_get_atsc_pids_static(int32_t **pids, int *count) noexcept {
  dvb_si_parser_check_static_instance();
  const dvb_si_parser *parser = _dvb_si_parser_static_instance;
  *pids = parser->atsc_pid_count > 0 ? parser->atsc_pids : nullptr;
  *count = parser->atsc_pid_count;
}

int dvb_si_parser_has_mgt_static(void) noexcept {
  dvb_si_parser_check_static_instance();
  return _dvb_si_parser_static_instance->has_mgt;
}

int dvb_si_parser_is_atsc_static(void) noexcept {
  dvb_si_parser_check_static_instance();
  return _dvb_si_parser_static_instance->is_atsc;
}

void dvb_si_parser_set_atsc_static(int flag) noexcept {
  dvb_si_parser_check_static_instance();
  _dvb_si_parser_static_instance->is_atsc = flag ? 1 : 0;
}

}  // extern "C"
