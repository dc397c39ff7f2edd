// Internal parts of the SI parser shared by its table files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "dvb/si/si_parser.h"
#include "dvb/si/mpeg_utils.h"
#include "dvb/si/section_reader.hpp"
#include "util/memory.hpp"

namespace chansweep {

// Results of a table handler: go on, or stop (the structure was abandoned at invalid data; the
// intake still goes on with the next section of the buffer).
inline constexpr int kGoOn = 1;
inline constexpr int kStop = 0;

// The text, or "<NULL>" for none, as the trace lines print absent names.
inline const char *text_or_null(const char *text) { return text != nullptr ? text : "<NULL>"; }

// Takes one whole descriptor (tag, length byte and body) from r; nullptr (traced with what) when
// fewer than two bytes or not the whole body remain. *size receives the descriptor's size.
inline const uint8_t *take_descriptor(SectionReader &r, const char *what, int *size) {
  if (r.remaining() < 2) return r.take(2, what);
  *size = 2 + r.peek(1);
  return r.take(*size, what);
}

// dvb_si_parser_parse_ca_descriptor, also giving the CA_system_ID through ca_system_id when given.
int parse_ca_descriptor(const uint8_t *data, int len, int *ca_pid, int *ca_system_id);

// The TDT of the section intake (either syntax indicator): stream time, and the system clock when
// the parser sets it.
void si_parser_handle_tdt(dvb_si_parser *parser, const uint8_t *section, int len);

// The Unix time of the GPS epoch 1980-01-06 00:00:00 UTC, found through mktime as local time plus
// the zone offset mktime reports, so that it is the same in every time zone.
int64_t gps_epoch_unix_time();
// UTC seconds since 1970 of an ATSC system time (GPS seconds), less the GPS-UTC offset of the
// last STT (none before the first).
int64_t atsc_gps_to_utc(uint32_t gps_seconds);

// Fuzzing only: when set, sections with the syntax indicator skip the CRC test so that mutated
// sections reach the table handlers.
void si_parser_skip_crc_for_fuzzing(bool skip);

// The bytes of section copies this thread keeps to skip the CRC of repeated sections (bounded).
size_t si_parser_verified_section_bytes();

}  // namespace chansweep
