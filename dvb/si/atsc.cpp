// ATSC PSIP handlers of the SI parser: MGT, TVCT and EIT; ATSC A/65 6.2, 6.3.1 and 6.5.
#include <cstdio>
#include <cstdlib>

#include "dvb/si/si.hpp"
#include "dvb/si/observer.hpp"
#include "dvb/text/charset_tools.h"
#include "dvb/si/si_parser.h"
#include "dvb/text/atsc_strings.h"
#include "util/log.h"
#include "platform/mpeg_ts.h"

using namespace chansweep;

namespace {

// Turns ATSC PSIP sections into parser state and observer calls. The MGT handler collects the PIDs
// of further tables, the TVCT handler fills channel records, and the EIT and ETT readers decode
// texts for an observer. They share one pattern: a SectionReader gives the fixed header or null
// when the section is too short, and the body is then walked up to the CRC. MGT and TVCT set
// is_atsc, which makes dvb_can_play_st use the ATSC service types. What was stored before a cut
// entry stays stored.
constexpr int kMgtTableEntrySize = 11;
constexpr int kTvctChannelSize = 32;
constexpr int kExtendedChannelNameTag = 0xA0;
constexpr int kServiceLocationTag = 0xA1;

// The extended channel name of a TVCT channel's descriptors (the last one wins); none when there
// is no decodable one. False (traced) when a descriptor is cut short.
bool read_channel_descriptors(SectionReader descriptors, HeapText &long_name) {
  while (!descriptors.empty()) {
    int size = 0;
    // The size covers the tag and length bytes too, so the payload starts at d + 2 and has size -
    // 2 bytes.
    const uint8_t *d = take_descriptor(descriptors, "ATSC TVCT prg descriptor", &size);
    if (d == nullptr) return false;
    if (d[0] == kExtendedChannelNameTag) {
      char language[4] = {0, 0, 0, 0};
      log_binary(d, size, "service name");
      long_name.reset(dvb_si_parser_parse_atsc_mss(d + 2, size - 2, language));
      // An empty text counts as no name, so the caller has only the null pointer to test for.
      if (long_name != nullptr && long_name.get()[0] == '\0') long_name.reset();
    } else if (d[0] == kServiceLocationTag) {
      log_binary(d, size, "service location");
    } else {
      log_binary(d, size, "unknown descriptor");
    }
  }
  return true;
}

// Dumps up to n of the bytes r holds next, as the event trace shows them before taking them.
void dump_next(const SectionReader &r, int n, const char *label) {
  // Callers dump before take() has checked the length, so the count is cut to what is left.
  log_binary(r.data(), n < r.remaining() ? n : r.remaining(), label);
}

}  // namespace

extern "C" {

int dvb_si_parser_parse_mgt(dvb_si_parser *parser, const uint8_t *section, int len) noexcept {
  // One MGT is enough. The flag is set only after a whole header was taken, so a section with a
  // cut header leaves the next one to be read.
  if (parser->has_mgt) return kGoOn;
  log_print("dvb_si_parser_parse_mgt() BEGIN");
  parser->is_atsc = 1;
  SectionReader r(section, len);
  const uint8_t *header = r.take(11, "ATSC MGT");
  if (header == nullptr) return kStop;
  const int tables_defined = be16(header + 9);
  SectionReader tables = r.before_crc();
  // Every entry needs 11 bytes, so the section bounds how many PIDs can ever be listed.
  const int fit = tables.remaining() / kMgtTableEntrySize;
  // A section that claims 500 tables but has 110 bytes left gets room for 10 PIDs.
  const int capacity = tables_defined < fit ? tables_defined : fit;
  // The parser owns this array, so an older one is released before the pointer is replaced.
  free(parser->atsc_pids);
  parser->atsc_pids = capacity > 0 ? static_cast<int32_t *>(malloc(sizeof(int32_t) * static_cast<size_t>(capacity)))
                                   : nullptr;
  if (capacity > 0 && parser->atsc_pids == nullptr) abort();
  parser->atsc_pid_count = 0;
  // Set before the entries are walked: an MGT cut in its loop keeps the PIDs found so far and is
  // not read again.
  parser->has_mgt = 1;
  // Runs to the claimed count, not to capacity. A PID is stored only after its 11 bytes were
  // taken, so the index stays below capacity, and a claim that is too high ends in kStop.
  for (int i = 0; i < tables_defined; ++i) {
    const uint8_t *entry = tables.take(kMgtTableEntrySize, "ATSC MGT");
    if (entry == nullptr) return kStop;
    // Steps over the entry's own descriptors, whose length is in bytes 9 and 10; without this the
    // next entry would start inside them.
    if (tables.take(len12(entry + 9), "ATSC MGT") == nullptr) return kStop;
    const int table_type = be16(entry);
    // A PID has 13 bits and the three above it are reserved: 0xFD00 becomes 0x1D00.
    const int pid = be16(entry + 2) & 0x1FFF;
    log_direct("ATSC MGT 0x%04x with PID 0x%04x size=%d\n", static_cast<unsigned>(table_type),
            static_cast<unsigned>(pid), static_cast<int>(be32(entry + 5)));
    // The base PID carries the MGT itself and needs no entry. Other PIDs are stored as they come,
    // so one named by two tables is listed twice.
    if (pid != ATSC_BASE_PID) parser->atsc_pids[parser->atsc_pid_count++] = pid;
  }
  log_print("dvb_si_parser_parse_mgt() END");
  return kGoOn;
}

int dvb_si_parser_parse_tvct(dvb_si_parser *parser, const uint8_t *section, int len) noexcept {
  if (parser->vct_sections.complete) return kGoOn;
  log_print("dvb_si_parser_parse_tvct() BEGIN");
  parser->is_atsc = 1;
  SectionReader r(section, len);
  const uint8_t *header = r.take(10, "ATSC TVCT");
  if (header == nullptr) return kStop;
  parser->transport_stream_id = be16(header + 3);
  log_print("dvb_si_parser_parse_tvct(tsid: %d, section %d/%d)", parser->transport_stream_id, header[6], header[7]);
  // A section that is not accepted here changes no channel. Marking comes before the loop, so a
  // section that turns out to be cut has been marked already.
  if (!dvb_si_mark_section(&parser->vct_sections, header[6], header[7])) return kGoOn;

  bool any_playable = false;
  // The channels, as many as the section counts; the additional descriptors after them and the
  // CRC are never read as one.
  SectionReader channels = r.before_crc();
  for (int i = 0; i < header[9] && channels.remaining() >= kTvctChannelSize; ++i) {
    const uint8_t *ch = channels.take(kTvctChannelSize, "ATSC TVCT prg");
    SectionReader descriptors;
    // The descriptor length has 10 bits, two of them in byte 30: 0xFC 0x20 gives 32. When it runs
    // past the section the handler stops, and earlier channels keep their data.
    if (!channels.sub(((ch[30] & 0x03) << 8) | ch[31], "ATSC TVCT prg descriptors", descriptors)) return kStop;
    dvb_si_parser_parse_decriptors(parser, descriptors.data(), descriptors.remaining());
    HeapText short_name(dvb_convert_charset_utf_16be(ch, 14, nullptr));
    HeapText long_name;
    // The reader is passed by value, so this second walk starts at the first descriptor again and
    // leaves the caller's copy alone.
    if (!read_channel_descriptors(descriptors, long_name)) return kStop;

    // Both channel numbers have 10 bits and share byte 15. Bytes 0xF0 0x1C 0x01 give major (0 <<
    // 6) | 7 = 7 and minor (0 << 8) | 1 = 1, channel 7.1.
    const int major = ((ch[14] & 0x0F) << 6) | (ch[15] >> 2);
    const int minor = ((ch[15] & 0x03) << 8) | ch[16];
    const int program_number = be16(ch + 24);
    const int service_type = ch[27] & 0x3F;
    const int source_id = be16(ch + 28);
    log_print("dvb_si_parser_parse_tvct() pn:0x%x (%s) %s {%d} lcn=%d.%d soi=0x%x",
              static_cast<unsigned>(program_number), text_or_null(short_name.get()), text_or_null(long_name.get()),
              service_type, major, minor, static_cast<unsigned>(source_id));
    if (dvb_can_play_st(parser, service_type)) any_playable = true;

    // Finds the record by program number or creates it, so a program that is already known is
    // updated in place. The result needs no null test, since a failed allocation aborts.
    dvb_channel *channel = dvb_add_cache_entry_if_needed(parser, program_number);
    channel->service_type = service_type;
    channel->source_id = source_id;
    channel->major_channel_number = major;
    channel->minor_channel_number = minor;
    channel->listed = 1;
    // The record owns its name: the old one is freed, then release() hands over the new one.
    // Without a long name the field becomes null, even if it held a name before.
    free(channel->service_name);
    channel->service_name = long_name.release();
  }
  if (!any_playable && parser->vct_sections.complete) parser->skip_transponder = 1;
  log_print("dvb_si_parser_parse_tvct() END");
  return kGoOn;
}

int dvb_si_parser_parse_atsc_eit(dvb_si_parser *parser, const uint8_t *section, int len) noexcept {
  const SiObserver *observer = si_observer();
  const bool observed = observer != nullptr && observer->atsc_event != nullptr;
  // A live parser reads the first section only, unless an observer wants every event.
  if (parser->eit_found && !observed) return 1;
  log_binary(section, len, "XXX DEBUG ATSC EIT");
  SectionReader r(section, len);
  const uint8_t *header = r.take(10, "ATSC EIT");
  if (header == nullptr) return 0;
  log_print("dvb_si_parser_parse_atsc_eit()");
  // Set before the events are read, so a cut section counts as found too. An offline parser does
  // not set it here and goes on to later sections.
  if (!parser->offline) parser->eit_found = 1;
  const int source_id = be16(header + 3);
  SectionReader events = r.before_crc();
  // With at least 11 bytes left the take of 10 below cannot fail, which is why its result is not
  // tested.
  for (int i = 0; i < header[9] && events.remaining() >= 11; ++i) {
    dump_next(events, 10, "XXX DEBUG ATSC EIT Event");
    const uint8_t *event = events.take(10, "ATSC EIT Event");
    const int title_length = event[9];
    dump_next(events, title_length, "XXX DEBUG ATSC EIT Event");
    const uint8_t *title_bytes = events.take(title_length, "ATSC EIT Event TT");
    if (title_bytes == nullptr) return 0;
    dump_next(events, 2, "XXX DEBUG ATSC EIT Event");
    const uint8_t *middle = events.take(2, "ATSC EIT Event mid");
    if (middle == nullptr) return 0;
    SectionReader descriptors;
    // A cut event ends the section with 0; events reported before it are not taken back.
    if (!events.sub(len12(middle), "ATSC EIT Event descrs", descriptors)) return 0;
    dvb_si_parser_parse_decriptors(parser, descriptors.data(), descriptors.remaining());
    char language[4] = {0, 0, 0, 0};
    HeapText title(dvb_si_parser_parse_atsc_mss(title_bytes, title_length, language));
    log_print("dvb_si_parser_parse_atsc_eit() 0x%x/0x%x %s: %s", static_cast<unsigned>(source_id),
              static_cast<unsigned>(be16(event) & 0x3FFF), language, text_or_null(title.get()));
    log_print("dvb_si_parser_parse_atsc_eit() start_tm_sec: %lld, length_sec: %u",
              static_cast<long long>(atsc_gps_to_utc(be32(event + 2))), be24(event + 6) & 0xFFFFFu);
    if (observed) {
      // Bytes 6 to 8 hold the ETM location and a 20-bit length: 0xD0 0x07 0x08 gives location 1
      // and 0x00708 = 1800 seconds. The start time is passed as raw GPS seconds, unlike the UTC
      // value in the log. Title and language live only until this iteration ends, so an observer
      // must copy what it keeps.
      observer->atsc_event(source_id, (header[5] >> 1) & 0x1F, be16(event) & 0x3FFF, be32(event + 2),
                           be24(event + 6) & 0xFFFFFu, (event[6] >> 4) & 0x03, language,
                           title != nullptr ? title.get() : "");
    }
  }
  return 1;
}

}  // extern "C"

// ETT (A/65 6.6): the table_id_extension, version, section numbers and protocol version, then the
// ETM_id and the extended text message (a multiple string structure) before the CRC.
void chansweep::read_atsc_ett(const uint8_t *section, int len) {
  SectionReader r(section, len);
  const uint8_t *header = r.take(13, "ATSC ETT");
  if (header == nullptr) return;
  SectionReader message = r.before_crc();
  char language[4] = {0, 0, 0, 0};
  HeapText text(dvb_si_parser_parse_atsc_mss(message.data(), message.remaining(), language));
  const SiObserver *observer = si_observer();
  if (observer != nullptr && observer->atsc_text != nullptr) {
    // The ETM_id follows the first nine header bytes. Text that cannot be decoded arrives as an
    // empty string, not null, and the pointers are valid only during the call.
    observer->atsc_text(be32(header + 9), language, text != nullptr ? text.get() : "");
  }
}
