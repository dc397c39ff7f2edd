// NIT, SDT and BAT handlers of the SI parser; ETSI EN 300 468 5.2.1, 5.2.3 and 5.2.2.
#include <cstdlib>
#include <utility>

#include "dvb/si/si.hpp"
#include "dvb/si/observer.hpp"
#include "dvb/text/charset_tools.h"
#include "util/log.h"

using namespace chansweep;

namespace {

// Reads NIT, SDT and BAT sections into the parser's state: NIT descriptor loops go to the common
// descriptor parser and to an observer, the SDT fills a channel record per service, and the BAT
// extends the bouquet list that the parser points to. Each handler works from the outside in,
// taking the fixed header, then the body without its CRC, then the loops nested in it, and returns
// kStop when a loop's length does not fit. What was stored before such a stop stays stored. The
// SDT and BAT handlers also record section numbers in maps kept in the parser, which decide
// whether a section is still worth parsing.
constexpr int kServiceDescriptorTag = 0x48;
constexpr int kBouquetNameDescriptorTag = 0x47;
constexpr int kServiceListDescriptorTag = 0x41;

// What the descriptors of one SDT service say.
struct ServiceTexts {
  // Stays 0 when the entry has no readable service descriptor; the playability test then gets type
  // 0.
  int service_type = 0;
  HeapText provider;
  HeapText name;
  HeapText emphasized;
};

// The fields of one service descriptor, each within the descriptor's own length: bytes past the
// name are a later extension and ignored. False (traced) when a field runs past the descriptor,
// which then says nothing.
bool read_service_descriptor(SectionReader body, ServiceTexts &texts) {
  // The body is service type, provider length, provider, name length, name. In 01 03 'A' 'B' 'C'
  // 02 'X' 'Y' the type is 1, the provider is the three bytes from offset 2 and the name the two
  // from offset 6.
  const uint8_t *head = body.take(2, "SDT service descriptor");
  if (head == nullptr) return false;
  const int provider_length = head[1];
  const uint8_t *provider = body.take(provider_length, "SDT provider name");
  if (provider == nullptr) return false;
  const uint8_t *name_length = body.take(1, "SDT service name length");
  if (name_length == nullptr) return false;
  const uint8_t *name = body.take(name_length[0], "SDT service name");
  if (name == nullptr) return false;
  // texts is written only once each field has been taken, so a damaged descriptor leaves the
  // values of an earlier good one in place.
  texts.service_type = head[0];
  texts.provider.reset(decode_dvb_str(provider, provider_length));
  char *emphasized = nullptr;
  texts.name.reset(decode_dvb_str_with_emphasis(name, name_length[0], &emphasized));
  texts.emphasized.reset(emphasized);
  return true;
}

// The service descriptors of one SDT entry, each taken whole; false (traced) when one runs past
// the entry's descriptor loop.
bool read_service_descriptors(SectionReader descriptors, ServiceTexts &texts) {
  while (descriptors.remaining() >= 2) {
    int size = 0;
    const uint8_t *d = take_descriptor(descriptors, "SDT descriptor", &size);
    if (d == nullptr) return false;
    // The result is ignored on purpose: a damaged service descriptor costs only its own texts,
    // while a descriptor running past the loop ends the parse. Of several good ones the last wins.
    if (d[0] == kServiceDescriptorTag) read_service_descriptor(SectionReader(d + 2, size - 2), texts);
  }
  return true;
}

// Takes over the text and frees the old one, so field must be null or a malloc'd string that
// nothing else owns. A null text clears the field.
void replace_text(char *&field, HeapText text) {
  free(field);
  field = text.release();
}

dvb_bouquet *find_bouquet(dvb_bouquet *list, int bouquet_id) {
  for (dvb_bouquet *bouquet = list; bouquet != nullptr; bouquet = bouquet->next) {
    if (bouquet->bouquet_id == bouquet_id) return bouquet;
  }
  return nullptr;
}

// The three ids are compared together because a service_id is unique only within its transport
// stream.
bool has_entry(const dvb_bouquet *bouquet, int onid, int tsid, int service_id) {
  for (const dvb_bouquet_entry *entry = bouquet->entries; entry != nullptr; entry = entry->next) {
    if (entry->original_network_id == onid && entry->transport_stream_id == tsid && entry->service_id == service_id) {
      return true;
    }
  }
  return false;
}

// The service_list_descriptor of a BAT transport stream: playable services enter the bouquet.
// True when an entry was added.
bool add_bouquet_services(dvb_si_parser *parser, dvb_bouquet *bouquet, int onid, int tsid,
                          SectionReader descriptor) {
  bool added = false;
  // The descriptor arrives whole, so its tag and length byte are dropped before the three-byte
  // service entries.
  descriptor.take(2, "BAT TS list");
  while (descriptor.remaining() >= 3) {
    const uint8_t *service = descriptor.take(3, "BAT TS list");
    const int service_id = be16(service);
    const int service_type = service[2];
    // Skipping services already listed keeps a repeated BAT from growing the list, and also lets
    // it report that nothing was added, which the handler relies on to leave the table complete.
    if (!dvb_can_play_st(parser, service_type) || has_entry(bouquet, onid, tsid, service_id)) continue;
    dvb_bouquet_entry *entry = dvb_bouquet_entry_create();
    entry->original_network_id = static_cast<uint16_t>(onid);
    entry->transport_stream_id = static_cast<uint16_t>(tsid);
    entry->service_id = static_cast<uint16_t>(service_id);
    entry->service_type = static_cast<uint8_t>(service_type);
    // Entries go in at the front, so the list runs in the reverse of the broadcast order.
    entry->next = bouquet->entries;
    bouquet->entries = entry;
    log_print("dvb_si_parser_parse_bat() si=0x%x st=0x%02x", static_cast<unsigned>(service_id),
              static_cast<unsigned>(service_type));
    added = true;
  }
  return added;
}

// The bouquet part of a BAT section between its header and its CRC; false when the handler stops.
// *changed is set as soon as a bouquet or an entry is added.
bool parse_bat_body(dvb_si_parser *parser, dvb_bouquet *bouquet, SectionReader &r, int descriptors_length,
                    bool *changed) {
  SectionReader descriptors;
  if (!r.sub(descriptors_length, "BAT descriptors", descriptors)) return false;
  while (descriptors.remaining() >= 2) {
    int size = 0;
    const uint8_t *d = take_descriptor(descriptors, "BAT name descriptor", &size);
    if (d == nullptr) return false;
    if (d[0] != kBouquetNameDescriptorTag) continue;
    // A later name replaces an earlier one. A new name alone does not set *changed, so it does not
    // keep the table from being complete.
    replace_text(bouquet->name, HeapText(decode_dvb_str(d + 2, size - 2)));
    log_print("dvb_si_parser_parse_bat() bouquet_name: %s", bouquet->name);
  }
  const uint8_t *loop_length = r.take(2, "BAT middle");
  if (loop_length == nullptr) return false;
  SectionReader transports;
  if (!r.sub(len12(loop_length), "BAT TS loop", transports)) return false;
  while (transports.remaining() >= 6) {
    // Six bytes: transport_stream_id, original_network_id, and a 12-bit descriptor length in the
    // last two.
    const uint8_t *ts = transports.take(6, "BAT TS");
    const int tsid = be16(ts);
    const int onid = be16(ts + 2);
    log_print("dvb_si_parser_parse_bat() oni = %u tsi = %u", static_cast<unsigned>(onid), static_cast<unsigned>(tsid));
    SectionReader ts_descriptors;
    if (!transports.sub(len12(ts + 4), "BAT TS descriptors", ts_descriptors)) return false;
    while (ts_descriptors.remaining() >= 2) {
      int size = 0;
      const uint8_t *d = take_descriptor(ts_descriptors, "BAT TS descriptor", &size);
      if (d == nullptr) return false;
      if (d[0] == kServiceListDescriptorTag) {
        if (add_bouquet_services(parser, bouquet, onid, tsid, SectionReader(d, size))) *changed = true;
      } else {
        log_binary(d, size, "BAT descr");
      }
    }
  }
  return true;
}

}  // namespace

extern "C" {

int dvb_si_parser_parse_nit(dvb_si_parser *parser, const uint8_t *section, int len) noexcept {
  log_print("dvb_si_parser_parse_nit() BEGIN");
  SectionReader r(section, len);
  if (r.remaining() < 10) {
    log_print("dvb_si_parser_parse_nit() END; invalid data for nit");
    return kStop;
  }
  log_binary(section, len, "NIT");
  const uint8_t *header = r.take(10, "NIT");
  log_print("dvb_si_parser_parse_nit() ni(%u)", static_cast<unsigned>(be16(header + 3)));
  // All later reads go through body, so a wrong length cannot make the CRC bytes pass for table
  // data.
  SectionReader body = r.before_crc();
  const int network_descriptors_length = len12(header + 8);
  // The length is tested here, with its own trace line, which is why the result of sub() below is
  // not looked at; the transport loops further down follow the same pattern.
  if (network_descriptors_length > body.remaining()) {
    log_print("dvb_si_parser_parse_nit() END; invalid data for nd");
    return kStop;
  }
  SectionReader network_descriptors;
  body.sub(network_descriptors_length, "NIT network descriptors", network_descriptors);
  dvb_si_parser_parse_decriptors(parser, network_descriptors.data(), network_descriptors.remaining());
  const uint8_t *loop_length = body.remaining() >= 2 ? body.take(2, "NIT transport stream loop length") : nullptr;
  if (loop_length == nullptr || len12(loop_length) > body.remaining()) {
    log_print("dvb_si_parser_parse_nit() END; invalid data for mid");
    return kStop;
  }
  SectionReader transports;
  body.sub(len12(loop_length), "NIT transport streams", transports);
  while (transports.remaining() >= 6) {
    const uint8_t *entry = transports.take(6, "NIT transport stream");
    const int descriptors_length = len12(entry + 4);
    if (descriptors_length > transports.remaining()) {
      log_print("dvb_si_parser_parse_nit() END; invalid data for tsd");
      return kStop;
    }
    log_print("dvb_parse_nit_table() oni(%u) tsi(%u)", static_cast<unsigned>(be16(entry + 2)),
              static_cast<unsigned>(be16(entry)));
    SectionReader descriptors;
    transports.sub(descriptors_length, "NIT transport descriptors", descriptors);
    dvb_si_parser_parse_decriptors(parser, descriptors.data(), descriptors.remaining());
    const SiObserver *observer = si_observer();
    if (observer != nullptr && observer->nit_transport != nullptr) {
      // The network id is passed first although the transport stream id comes first in the entry.
      // The descriptor pointer leads into the section buffer, so an observer that needs the bytes
      // after the call must copy them.
      observer->nit_transport(be16(entry + 2), be16(entry), descriptors.data(), descriptors.remaining());
    }
  }
  // Reached only when the section has been walked to its end. Section numbers are not consulted,
  // so one such section is enough to set it.
  parser->nit_parsed = 1;
  log_print("dvb_si_parser_parse_nit() END");
  return kGoOn;
}

int dvb_si_parser_parse_sdt(dvb_si_parser *parser, const uint8_t *section, int len) noexcept {
  log_print("dvb_si_parser_parse_sdt() BEGIN");
  SectionReader r(section, len);
  const uint8_t *header = r.take(11, "DVB SDT");
  if (header == nullptr) return kStop;
  const int section_number = header[6];
  const int last_section_number = header[7];
  // The first nonzero network id is kept, while the transport stream id follows each section. Both
  // are set before the section map is asked, so they apply even to a section that is then not
  // parsed.
  if (parser->original_network_id == 0) parser->original_network_id = be16(header + 8);
  parser->transport_stream_id = be16(header + 3);
  log_print("dvb_si_parser_parse_sdt(onid: %d, tsid: %d, section %d/%d)", parser->original_network_id,
            parser->transport_stream_id, section_number, last_section_number);
  if (!dvb_si_mark_section(&parser->sdt_sections, section_number, last_section_number)) return kGoOn;

  bool any_playable = false;
  SectionReader services = r.before_crc();
  while (services.remaining() >= 5) {
    const uint8_t *entry = services.take(5, "SDT programm description");
    SectionReader descriptors;
    if (!services.sub(len12(entry + 3), "SDT programm descriptors", descriptors)) return kStop;
    // The common parser runs first and may already create channel records, for instance from a
    // logical channel descriptor. The pass for service descriptors below gets its own copy of the
    // reader and starts again at the first descriptor.
    dvb_si_parser_parse_decriptors(parser, descriptors.data(), descriptors.remaining());
    ServiceTexts texts;
    if (!read_service_descriptors(descriptors, texts)) return kStop;

    const int service_id = be16(entry);
    const int running_status = entry[3] >> 5;
    // Has to stay ahead of the moves below, which empty texts.
    log_print("dvb_si_parser_parse_sdt() %6d (%s) %s [%s] %d {%d}", service_id, text_or_null(texts.provider.get()),
              text_or_null(texts.name.get()), text_or_null(texts.emphasized.get()), running_status,
              texts.service_type);
    if (dvb_can_play_st(parser, texts.service_type)) any_playable = true;

    dvb_channel *channel = dvb_add_cache_entry_if_needed(parser, service_id);
    // entry[3] packs three fields: running status in the top three bits, free_CA_mode in the next,
    // and the start of the descriptor length in the low four. Bytes 90 25 mean status 4,
    // free_CA_mode 1 and a length of 0x025 = 37.
    channel->free_ca_mode = (entry[3] >> 4) & 1;
    channel->service_type = texts.service_type;
    channel->listed = 1;
    replace_text(channel->service_name, std::move(texts.name));
    // An empty emphasized text is stored as null, so short_name has a single form for "none".
    if (texts.emphasized != nullptr && texts.emphasized.get()[0] == '\0') texts.emphasized.reset();
    replace_text(channel->short_name, std::move(texts.emphasized));
    replace_text(channel->provider_name, std::move(texts.provider));
  }
  // Only a table of a single section can prove that the transponder has nothing playable; with
  // more sections a playable service may be in another one.
  if (!any_playable && last_section_number == 0) parser->skip_transponder = 1;
  log_print("dvb_si_parser_parse_sdt() END");
  return kGoOn;
}

int dvb_si_parser_parse_bat(dvb_si_parser *parser, const uint8_t *section, int len) noexcept {
  // Without a creator's bouquet list there is nowhere to record bouquets: the BAT is left alone,
  // and its map stays untouched so that it does not hold the scan back.
  if (parser->bat_sections.complete || parser->bouquets == nullptr) return kGoOn;
  log_print("dvb_si_parser_parse_bat() BEGIN");
  log_binary(section, len, "BAT");
  SectionReader r(section, len);
  const uint8_t *header = r.take(10, "BAT");
  if (header == nullptr) return kStop;
  const int bouquet_id = be16(header + 3);
  log_print("dvb_si_parser_parse_bat() bouquet_id = 0x%x", static_cast<unsigned>(bouquet_id));
  // Unlike in the SDT handler the result does not end the parse: a section is read again until the
  // whole table counts as complete. Marking comes before the body so that the reset further down
  // can still take completeness back.
  dvb_si_mark_section(&parser->bat_sections, header[6], header[7]);

  bool changed = false;
  dvb_bouquet *bouquet = find_bouquet(*parser->bouquets, bouquet_id);
  if (bouquet == nullptr) {
    bouquet = dvb_bouquet_create();
    bouquet->bouquet_id = bouquet_id;
    // The bouquet joins the list before its body is read, so it remains there, possibly without
    // name or entries, when the parse stops early.
    bouquet->next = *parser->bouquets;
    *parser->bouquets = bouquet;
    changed = true;
  }
  SectionReader body = r.before_crc();
  const bool whole = parse_bat_body(parser, bouquet, body, len12(header + 8), &changed);
  // A section that added something is not the proof that the table is complete, even when the
  // parse stopped halfway: otherwise the rest of that bouquet would never be read.
  if (changed) parser->bat_sections.complete = 0;
  if (!whole) return kStop;
  log_print("dvb_si_parser_parse_bat() END");
  return kGoOn;
}

}  // extern "C"
