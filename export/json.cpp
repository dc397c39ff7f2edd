// The results in JSON (RFC 8259) after export/chansweep-export.schema.json: transponders with
// their tuning, services with their ids, names, numbers and PIDs, and the EPG events.
#include <string>

#include "dvb/tuning/dvbv5.h"
#include "export/text.hpp"
#include "export/writers.hpp"

namespace chansweep_export {
namespace {

// A null pointer becomes the JSON literal null, so a reader can tell a missing value from an empty
// one. Invalid UTF-8 is replaced with U+FFFD (bytes EF BF BD) before quoting, because JSON text
// has to be valid UTF-8.
std::string text(const char *value) { return value != nullptr ? json_string(valid_utf8(value, "\xEF\xBF\xBD")) : "null"; }

// The caller decides what counts as present, since the marker for a missing value differs by
// field: 0 for PIDs and the CA system id, a negative number for event ids and content.
std::string number_or_null(long long value, bool present) { return present ? std::to_string(value) : "null"; }

// A field of the tuning by the dvbv5 vocabulary's name for the value, or null.
std::string named(int key, int value) {
  const char *name = dvbv5_value_name(key, value);
  return name != nullptr ? json_string(name) : "null";
}

// Builds the object key by key; keys that apply only to some delivery systems are left out for the
// others, while a value without a vocabulary name is written as null.
std::string tuning(const dvb_result_transponder &t) {
  if (!t.tuning_known) return "null";
  const dvb_tune_params &p = t.tuning;
  const bool satellite = p.delivery_system == DVB_SYS_DVBS || p.delivery_system == DVB_SYS_DVBS2;
  int system = p.delivery_system;
  // A DVB-T request can find an ATSC stream, which is then reported as ATSC. Only the
  // delivery_system key uses this value; the branches below go by the system in the record.
  if (t.atsc && system == DVB_SYS_DVBT) system = DVB_SYS_ATSC;
  std::string out = "{\"from\": " + json_string(t.tuning_from_nit ? "nit" : "scan");
  out += ", \"delivery_system\": " + named(DVBV5_DELIVERY_SYSTEM, system);
  // Satellite frequencies are held in kHz and the others in Hz, so the unit travels with the
  // number: 11362000 with kHz is 11362 MHz, 506000000 with Hz is 506 MHz.
  out += ", \"frequency\": " + std::to_string(p.frequency) + ", \"frequency_unit\": " + json_string(satellite ? "kHz" : "Hz");
  out += ", \"modulation\": " + named(DVBV5_MODULATION, p.modulation);
  out += ", \"inversion\": " + named(DVBV5_INVERSION, p.inversion);
  // Satellite and cable have a symbol rate and a single inner code rate; DVB-T and DVB-T2 get
  // their high and low priority rates further down.
  if (satellite || p.delivery_system == DVB_SYS_DVBC_ANNEX_A || p.delivery_system == DVB_SYS_DVBC_ANNEX_C ||
      p.delivery_system == DVB_SYS_DVBC_ANNEX_B) {
    out += ", \"symbol_rate\": " + std::to_string(p.symbol_rate);
    out += ", \"inner_fec\": " + named(DVBV5_INNER_FEC, p.code_rate);
  }
  if (satellite) {
    out += ", \"polarization\": " + named(DVBV5_POLARIZATION, static_cast<int>(p.polarization));
    out += ", \"rolloff\": " + named(DVBV5_ROLLOFF, p.rolloff);
    if (p.lnb.name != nullptr) out += ", \"lnb\": " + json_string(p.lnb.name);
  }
  if (p.delivery_system == DVB_SYS_DVBT || p.delivery_system == DVB_SYS_DVBT2) {
    out += ", \"bandwidth_hz\": " + std::to_string(dvbv5_bandwidth_hz(p.bandwidth));
    out += ", \"code_rate_hp\": " + named(DVBV5_CODE_RATE_HP, p.code_rate_hp);
    out += ", \"code_rate_lp\": " + named(DVBV5_CODE_RATE_LP, p.code_rate_lp);
    out += ", \"guard_interval\": " + named(DVBV5_GUARD_INTERVAL, p.guard_interval);
    out += ", \"transmission_mode\": " + named(DVBV5_TRANSMISSION_MODE, p.transmission_mode);
    out += ", \"hierarchy\": " + named(DVBV5_HIERARCHY, p.hierarchy_information);
  }
  if (p.delivery_system == DVB_SYS_DVBT2 || p.delivery_system == DVB_SYS_DVBS2) {
    out += ", \"stream_id\": " + std::to_string(p.plp_id);
  }
  return out + "}";
}

// Writes a linked list of events as an array. The indent goes before each event and the closing
// bracket sits two columns to its left, so indent must have at least two characters or substr
// throws.
std::string events(const dvb_result_event *first, const std::string &indent) {
  if (first == nullptr) return "[]";
  std::string out = "[";
  for (const dvb_result_event *e = first; e != nullptr; e = e->next) {
    const std::string language = language_code(e->language);
    const char *genre = content_genre(e->content);
    out += (e == first ? "\n" : ",\n") + indent + "{\"event_id\": " + number_or_null(e->event_id, e->event_id >= 0);
    out += ", \"start\": " + json_string(iso_time(e->start)) + ", \"stop\": " + json_string(iso_time(e->end));
    out += ", \"title\": " + text(e->title) + ", \"description\": " + text(e->description);
    out += ", \"language\": " + (language.empty() ? std::string("null") : json_string(language));
    // The raw number is kept beside the category, because content_genre can return null for a
    // value while the number is still known.
    out += ", \"content\": " + number_or_null(e->content, e->content >= 0);
    out += ", \"category\": " + (genre != nullptr ? json_string(genre) : std::string("null")) + "}";
  }
  return out + "\n" + indent.substr(2) + "]";
}

// Formats one service with the indentation of its place in write_json already built in; the caller
// adds the commas and line breaks between services.
std::string service(const dvb_result_service &s) {
  const std::string number = channel_number(s);
  std::string out = "        {\"service_id\": " + std::to_string(s.service_id);
  out += ", \"id\": " + json_string(channel_id(s.original_network_id, s.transport_stream_id, s.service_id));
  out += ", \"name\": " + text(s.name) + ", \"provider\": " + text(s.provider);
  out += ", \"service_type\": " + std::to_string(s.service_type);
  out += ", \"scrambled\": " + std::string(s.scrambled ? "true" : "false");
  out += ", \"ca_system_id\": " + number_or_null(s.ca_system_id, s.ca_system_id != 0);
  // A service has one kind of number: lcn is null for ATSC services and for values of 0 or less,
  // and virtual_channel is null for all services that are not ATSC.
  out += ", \"lcn\": " + number_or_null(s.lcn, !s.atsc && s.lcn > 0);
  out += ", \"virtual_channel\": " + (s.atsc ? json_string(number) : std::string("null"));
  out += ", \"source_id\": " + number_or_null(s.source_id, s.atsc != 0);
  // PID 0 belongs to the program association table and cannot carry video, audio or teletext, so 0
  // stands for no such stream.
  out += ",\n         \"pids\": {\"video\": " + number_or_null(s.video_pid, s.video_pid != 0) +
         ", \"audio\": " + number_or_null(s.audio_pid, s.audio_pid != 0) +
         ", \"teletext\": " + number_or_null(s.teletext_pid, s.teletext_pid != 0) + "}";
  out += ",\n         \"url\": " + text(s.url) + ", \"line\": " + text(s.line);
  out += ",\n         \"events\": " + events(s.events, "            ") + "}";
  return out;
}

}  // namespace

// Nothing is refused or left out here: a service without tuning or URL is written with nulls, and
// an empty scan still gives a complete document with empty arrays. Only services count as entries,
// not the channels under unlisted_epg.
Output write_json(const dvb_result_list &list) {
  Output output;
  std::string &out = output.text;
  out = "{\n  \"generator\": \"chansweep-export\",\n  \"transponders\": [";
  for (const dvb_result_transponder *t = list.transponders; t != nullptr; t = t->next) {
    out += (t == list.transponders ? "\n" : ",\n");
    // The two ids come from the tuning record even when tuning_known is unset and the tuning key
    // is null. For the position, substr(1) drops the first character, so a source written as
    // S19.2E becomes 19.2E.
    out += "    {\"original_network_id\": " + std::to_string(t->tuning.original_network_id) +
           ", \"transport_stream_id\": " + std::to_string(t->tuning.transport_stream_id) +
           ", \"atsc\": " + (t->atsc ? "true" : "false") + ",\n     \"orbital_position\": " +
           (t->position_known ? json_string(orbital_source(t->orbital_position).substr(1)) : std::string("null")) +
           ",\n     \"tuning\": " + tuning(*t) + ",\n     \"services\": [";
    for (const dvb_result_service *s = t->services; s != nullptr; s = s->next) {
      out += (s == t->services ? "\n" : ",\n") + service(*s);
      output.entries++;
    }
    out += t->services != nullptr ? "\n     ]}" : "]}";
  }
  out += list.transponders != nullptr ? "\n  ],\n" : "],\n";
  out += "  \"unlisted_epg\": [";
  // These channels have EPG events but no service entry above. Their id is built by the same
  // channel_id call as a service's, so both can be matched alike.
  for (const dvb_result_epg_channel *u = list.unlisted; u != nullptr; u = u->next) {
    out += (u == list.unlisted ? "\n" : ",\n");
    out += "    {\"id\": " + json_string(channel_id(u->original_network_id, u->transport_stream_id, u->service_id)) +
           ", \"original_network_id\": " + std::to_string(u->original_network_id) +
           ", \"transport_stream_id\": " + std::to_string(u->transport_stream_id) +
           ", \"service_id\": " + std::to_string(u->service_id) + ",\n     \"events\": " + events(u->events, "       ") +
           "}";
  }
  out += list.unlisted != nullptr ? "\n  ]\n}\n" : "]\n}\n";
  return output;
}

}  // namespace chansweep_export
