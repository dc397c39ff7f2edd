// Text helpers of chansweep-export: broadcast text made safe for each output format (UTF-8, XML,
// JSON), channel ids, times and numbers as the formats write them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dvb/results/results.h"

namespace chansweep_export {

// Valid UTF-8 of text: each byte that is not part of a valid sequence becomes replacement (a
// UTF-8 text), and so do the code points XML cannot hold (U+FFFE, U+FFFF, surrogates).
std::string valid_utf8(std::string_view text, std::string_view replacement);
// On one line: control characters (C0, DEL and C1, line breaks among them) become spaces.
std::string one_line(std::string_view text);
// XML character data or attribute value: & < > " ' escaped; the controls XML 1.0 cannot hold
// become spaces (tab and line feed stay when keep_breaks).
std::string xml_text(std::string_view text, bool keep_breaks);
// A JSON string literal, quotes included.
std::string json_string(std::string_view text);

// The stable id of a service: "ONID-TSID-SID.dvb" (XMLTV's channel id and M3U's tvg-id).
std::string channel_id(int original_network_id, int transport_stream_id, int service_id);
// The number a service is listed under: its LCN, or its ATSC major.minor; empty when none.
std::string channel_number(const dvb_result_service &service);
// XMLTV's time with offset: "YYYYMMDDhhmmss +0000".
std::string xmltv_time(int64_t seconds);
// ISO 8601 in UTC: "YYYY-MM-DDThh:mm:ssZ".
std::string iso_time(int64_t seconds);
// The ISO 639 code of an event in lower case, or empty when it is not three letters.
std::string language_code(const char *language);
// The genre of content_nibble_level_1 (ETSI EN 300 468 table 29), or NULL.
const char *content_genre(int content);
// An orbital position as a source of VDR: tenths of a degree, east positive, as "S19.2E".
std::string orbital_source(int tenths_east);
// A frequency of a tuning record in MHz for people: Hz, or kHz below 100 MHz (satellite).
std::string megahertz(uint32_t frequency);

}  // namespace chansweep_export
