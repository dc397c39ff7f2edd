// Time tables of the SI parser: the DVB TDT (ETSI EN 300 468 5.2.5, Annex C) and the ATSC STT
// (ATSC A/65 6.1).
#include <cstring>
#include <ctime>
#include <string>

#include "dvb/si/si.hpp"
#include "dvb/si/si_parser.h"
#include "dvb/si/field_reader.h"
#include "util/clock.hpp"
#include "util/log.h"

using namespace chansweep;

namespace {

// Three header bytes (table_id and section length), two of Modified Julian Date and three of BCD
// hours, minutes and seconds.
constexpr int kTdtSize = 8;
constexpr int kSttSize = 16;

// Set once utc_offset holds the GPS epoch, so mktime runs for the first conversion only.
bool utc_offset_known = false;
int64_t utc_offset = 0;
// GPS_UTC_offset of the last STT: the leap seconds between the two time scales.
int gps_leap_seconds = 0;

// The UTC broken-down time of a TDT's 8 bytes.
void tdt_to_tm(const uint8_t *tdt, struct tm *tm) {
  memset(tm, 0, sizeof *tm);
  parseMJD(static_cast<int>(mjd_of_field(be16(tdt + 3))), tm);
  // Each time byte holds two decimal digits: 0x23 means 23, not 35.
  tm->tm_hour = bcd(tdt[5]);
  tm->tm_min = bcd(tdt[6]);
  tm->tm_sec = bcd(tdt[7]);
}

int64_t tdt_time(const uint8_t *tdt) { return utc_time_field(tdt + 3); }

}  // namespace

namespace chansweep {

int64_t gps_epoch_unix_time() {
  struct tm epoch;
  memset(&epoch, 0, sizeof epoch);
  epoch.tm_year = 80;
  epoch.tm_mon = 0;
  epoch.tm_mday = 6;
  // Lets mktime decide whether daylight saving applied; it also fills in tm_gmtoff, so that field
  // is valid only after the call.
  epoch.tm_isdst = -1;
  const time_t local = mktime(&epoch);
  // One hour east of UTC mktime gives 315961200; adding 3600 yields 315964800.
  return static_cast<int64_t>(local) + epoch.tm_gmtoff;
}

int64_t atsc_gps_to_utc(uint32_t gps_seconds) {
  if (!utc_offset_known) {
    utc_offset = gps_epoch_unix_time();
    utc_offset_known = true;
  }
  // With 18 leap seconds, GPS second 1000000000 becomes 315964800 + 1000000000 - 18 = 1315964782.
  return utc_offset + static_cast<int64_t>(gps_seconds) - gps_leap_seconds;
}

void si_parser_handle_tdt(dvb_si_parser *parser, const uint8_t *section, int len) {
  SectionReader r(section, len);
  const uint8_t *tdt = r.take(kTdtSize, "TDT");
  if (tdt == nullptr) return;
  const int64_t seconds = tdt_time(tdt);
  // Stream time is updated even when the parser leaves the system clock alone.
  _current_time = seconds;
  if (!parser->set_time) return;
  std::string problem;
  if (clock::set_system_time(seconds, &problem) != 0) {
    log_print("Unable to set the system time to %lld: %s", static_cast<long long>(seconds), problem.c_str());
  }
  parser->time_set = 1;
}

}  // namespace chansweep

extern "C" {

void dvb_si_parser_parse_tdt_tm(const uint8_t *section, int len, struct tm *tm) noexcept {
  SectionReader r(section, len);
  const uint8_t *tdt = r.take(kTdtSize, "TDT");
  if (tdt == nullptr) {
    // A short section leaves tm_mday at 0, which no real date has.
    memset(tm, 0, sizeof *tm);
    return;
  }
  tdt_to_tm(tdt, tm);
}

int64_t dvb_si_parser_parse_tdt(const uint8_t *section, int len) noexcept {
  SectionReader r(section, len);
  const uint8_t *tdt = r.take(kTdtSize, "TDT");
  if (tdt != nullptr) _current_time = tdt_time(tdt);
  // A short section yields the stream time stored before it.
  return _current_time;
}

void dvb_si_parser_parse_atsc_stt(const uint8_t *section, int len) noexcept {
  SectionReader r(section, len);
  const uint8_t *stt = r.take(kSttSize, "ATSC STT");
  if (stt == nullptr) return;
  // Must be stored before the conversion below, which subtracts it.
  gps_leap_seconds = stt[13];
  _current_time = atsc_gps_to_utc(be32(stt + 9));
  dvb_log("dvb_si_parser_parse_atsc_stt()");
}

}  // extern "C"
