// EIT event extraction into the EPG cache: ETSI EN 300 468 clause 5.2.4 (EIT) and clauses 6.2.15,
// 6.2.37 and 6.2.44 (extended, short and time-shifted event descriptors).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dvb/text/charset_tools.h"
#include "dvb/si/field_reader.h"
#include "dvb/epg/eit.h"
#include "dvb/epg/eit.hpp"
#include "dvb/epg/epg_cache.h"
#include "dvb/si/mpeg_utils.h"
#include "dvb/si/section_reader.hpp"
#include "util/log.h"
#include "util/string_buffer.h"
#include "util/string_buffer.hpp"
#include "util/string_utils.h"

namespace {

using chansweep::SectionReader;

constexpr const char *kEventLine = "#EPG ===========================================================================";
constexpr const char *kDescriptorLine = "#EPG ...........................................................................";
// At most this many time-shifted events are traced per process.
constexpr int kTimeShiftedTraces = 10;

// Set by the first call of dvb_parse_eit, so the parser notice is logged once per process.
bool old_parser_noticed = false;
// Counts the time-shifted events already traced. It is raised only after the four reference bytes
// were read, so a descriptor that is too short uses up none of the quota.
int tshed = 0;

// One hook for the whole process. While it is null, dvb_get_epg_item_callback only fills the
// program.
chansweep::EventDetailsHook details_hook = nullptr;
// The event dvb_parse_eit hands to the EPG cache, for the details hook.
struct CurrentEvent {
  // Borrowed pointer to the key buffer on dvb_parse_eit's stack. It has to be cleared before that
  // function returns, and null means that no event is being handed over.
  const char *key = nullptr;
  int event_id = -1;
  int version = -1;
};
// Passes key, id and version around the cache, whose fill callback receives only the program and
// the event bytes. Being per thread, it reaches the hook only if the callback runs on the thread
// that called the cache.
thread_local CurrentEvent current_event;

constexpr int kContentDescriptorTag = 0x54;

// What the descriptors of one event gather.
struct EventTexts {
  // Three code bytes and a last byte that stays 0, so the hook gets a terminated string. A first
  // byte of 0 means that no language has been chosen yet.
  char language[4] = {0, 0, 0, 0};
  // Stays -1 until a content descriptor is seen. A stored value is one byte, 0 to 255, so the two
  // cannot be confused.
  int content = -1;
  str_buf description = {nullptr, 0, 0};

  EventTexts() { str_buf_ensure_capacity(&description, 64); }
  ~EventTexts() { chansweep::str_buf_release(&description); }
  // Copying is ruled out because both copies would release the same description buffer.
  EventTexts(const EventTexts &) = delete;
  EventTexts &operator=(const EventTexts &) = delete;
};

// The first short or extended event descriptor of an event decides its language; later ones are
// used only when they carry the same code.
bool same_language(const EventTexts &texts, const uint8_t *code) {
  return texts.language[0] == 0 || memcmp(texts.language, code, 3) == 0;
}

// Only the first call with a real code has an effect; the language then stays fixed for the rest
// of the event.
void adopt_language(EventTexts &texts, const uint8_t *code) {
  if (texts.language[0] == 0) memcpy(texts.language, code, 3);
}

// Appends separator and the decoded text, then frees the text.
void append_decoded(str_buf *buf, const char *separator, char *text) {
  // Both strings are measured with strlen, so text must be a terminated heap string and not NULL.
  // Ownership passes to this function.
  chansweep::str_buf_append_bytes(buf, separator, static_cast<int>(strlen(separator)));
  chansweep::str_buf_append_bytes(buf, text, static_cast<int>(strlen(text)));
  free(text);
}

// The slot owns its string: the old one is freed and the new one must come from the heap.
void replace_text(char **slot, char *text) {
  free(*slot);
  *slot = text;
}

// A length byte and the bytes it counts; false (traced by the reader) when either is missing.
bool take_counted(SectionReader &reader, const char *length_what, const char *what, const uint8_t **bytes, int *len) {
  // The reader is taken by reference, so the caller continues after the counted bytes. For the
  // bytes 03 41 42 43, *len becomes 3 and *bytes points at 41.
  const uint8_t *length = reader.take(1, length_what);
  if (length == nullptr) return false;
  *len = length[0];
  *bytes = reader.take(*len, what);
  return *bytes != nullptr;
}

void read_short_event(SectionReader body, epg_program *program, EventTexts &texts) {
  const uint8_t *code = body.take(3, "short_event_descriptor.ISO_639_language_code");
  if (code == nullptr || !same_language(texts, code)) return;
  adopt_language(texts, code);
  const uint8_t *name = nullptr;
  int name_len = 0;
  if (!take_counted(body, "short_event_descriptor.event_name_length", "short_event_descriptor.event_name", &name,
                    &name_len)) {
    return;
  }
  // The name is stored before the text is looked at, so it is kept even when the text turns out to
  // be cut short. An empty name leaves program->name as it was.
  if (name_len != 0) replace_text(&program->name, parse_str(name, name_len, "short_event_descriptor.event_name"));
  const uint8_t *text = nullptr;
  int text_len = 0;
  if (!take_counted(body, "short_event_descriptor.text_length", "short_event_descriptor.text", &text, &text_len)) {
    return;
  }
  if (text_len != 0) {
    // Resetting the length makes the short text replace whatever was gathered before it, while
    // extended parts are appended.
    texts.description.length = 0;
    append_decoded(&texts.description, "", parse_str(text, text_len, "short_event_descriptor.text"));
  } else {
    epg_test_log_str("Parsed short_event_descriptor.text", "");
  }
}

// Walks the items of an extended event descriptor, decoding them into buf when one is given.
// False when an item's lengths run past the items.
bool walk_items(SectionReader items, str_buf *buf) {
  // Each item becomes a line of its own: description "Year" with item "1999" appends "\nYear:
  // 1999". An empty half is left out together with its separator.
  while (!items.empty()) {
    const uint8_t *description = nullptr;
    const uint8_t *item = nullptr;
    int description_len = 0;
    int item_len = 0;
    if (!take_counted(items, "extended_event_descriptor.item_description_length",
                      "extended_event_descriptor.item_description", &description, &description_len) ||
        !take_counted(items, "extended_event_descriptor.item_length", "extended_event_descriptor.item", &item,
                      &item_len)) {
      return false;
    }
    // Without a buffer this is a pure length check: nothing is decoded, logged or allocated.
    if (buf == nullptr) continue;
    if (description_len != 0) {
      append_decoded(buf, "\n", parse_str(description, description_len, "extended_event_descriptor.item_description"));
    }
    if (item_len != 0) append_decoded(buf, ": ", parse_str(item, item_len, "extended_event_descriptor.item"));
  }
  return true;
}

// Returns false when the descriptor numbers are inconsistent, which ends the event's descriptor
// walk. A descriptor whose inner lengths run past its end contributes nothing.
bool read_extended_event(SectionReader body, EventTexts &texts) {
  const uint8_t *numbers = body.take(1, "extended_event_descriptor.descriptor_number");
  if (numbers == nullptr) return true;
  // The high four bits are this part's number, the low four the last part's. For example, 0x13 is
  // number 1 with last number 3.
  const int number = numbers[0] >> 4;
  const int last_number = numbers[0] & 0x0F;
  if (last_number < number) {
    dvb_log("#EPG EIT ERROR: descriptor_number %d is greater than last_descriptor_number %d", number, last_number);
    return false;
  }
  dvb_log("#EPG extended_event_descriptor: part %d of %d", number, last_number + 1);
  const uint8_t *code = body.take(3, "extended_event_descriptor.ISO_639_language_code");
  if (code == nullptr) return true;
  if (!same_language(texts, code)) {
    dvb_log("#EPG skipping extended_event_descriptor");
    return true;
  }
  const uint8_t *length_of_items = body.take(1, "extended_event_descriptor.length_of_items");
  if (length_of_items == nullptr) return true;
  SectionReader items;
  // First pass over the items, checking lengths only. Together with the text check below, it
  // ensures that nothing is appended unless the whole descriptor holds together.
  if (!body.sub(length_of_items[0], "extended_event_descriptor.items", items) || !walk_items(items, nullptr)) {
    return true;
  }
  // The text part is absent when the descriptor ends right after the items.
  const bool has_text = !body.empty();
  const uint8_t *text = nullptr;
  int text_len = 0;
  if (has_text &&
      !take_counted(body, "extended_event_descriptor.text_length", "extended_event_descriptor.text", &text, &text_len)) {
    return true;
  }
  // The language is adopted only now, so that a malformed descriptor cannot decide it for the
  // event.
  adopt_language(texts, code);
  // Second pass, now decoding. walk_items takes its reader by value, so the first pass left items
  // at its start.
  walk_items(items, &texts.description);
  if (!has_text) return true;
  if (text_len != 0) {
    append_decoded(&texts.description, "\n", parse_str(text, text_len, "extended_event_descriptor.text"));
  } else {
    // A text part that is present but empty still adds its line break; an absent one adds nothing.
    chansweep::str_buf_append_bytes(&texts.description, "\n", 1);
  }
  return true;
}

void read_time_shifted_event(SectionReader body) {
  if (tshed >= kTimeShiftedTraces) return;
  const uint8_t *reference = body.take(4, "time_shifted_event_descriptor");
  if (reference == nullptr) return;
  tshed++;
  dvb_log("#EPG Time Shifted Event: service_id: %d, event_id: %d", chansweep::be16(reference),
          chansweep::be16(reference + 2));
}

// Walks an event's descriptor loop; at least 3 bytes remain on entry.
void walk_descriptors(SectionReader loop, epg_program *program, EventTexts &texts) {
  for (;;) {
    dvb_log("%s", kDescriptorLine);
    const int tag = loop.peek(0);
    const int len = loop.peek(1);
    // The two header bytes count too: with 10 bytes remaining, a length of 9 needs 11 and ends the
    // walk. Texts gathered from earlier descriptors are kept.
    if (len + 2 > loop.remaining()) {
      dvb_log("#EPG EIT ERROR: wrong data length");
      return;
    }
    dvb_log("#EPG Descriptor 0x%02X of length %d", tag, len);
    // The loop moves past the whole descriptor before its body is read, so a reader that stops
    // early in the body does not disturb the next one.
    loop.skip(2);
    SectionReader body;
    loop.sub(len, "EIT descriptor", body);
    switch (tag) {
      case 0x4D:
        read_short_event(body, program, texts);
        break;
      case 0x4E:
        // Inconsistent part numbers end the walk for this event, but the texts gathered so far are
        // still used.
        if (!read_extended_event(body, texts)) return;
        break;
      case 0x4F:
        read_time_shifted_event(body);
        break;
      default:
        // The trace has always passed over the content descriptor; its genre is read for the hook.
        if (tag == kContentDescriptorTag && texts.content < 0 && body.remaining() >= 2) texts.content = body.peek(0);
        dvb_log("#EPG skipping unrecognized descriptor");
        break;
    }
    // One or two bytes left over are ignored, which includes a final descriptor without a body.
    if (loop.remaining() < 3) return;
  }
}

// Start from the MJD and BCD time, end by adding the BCD duration; an undefined start (all ones)
// leaves both at -1.
void read_times(const uint8_t *fixed, epg_program *program) {
  if (!chansweep::utc_time_field_undefined(fixed + 2)) {
    program->start = chansweep::utc_time_field(fixed + 2);
    // The duration is hours, minutes and seconds, one BCD byte each: 01 30 00 adds 3600 + 1800 =
    // 5400 seconds.
    program->end = program->start + chansweep::bcd(fixed[7]) * 3600 + chansweep::bcd(fixed[8]) * 60 +
                   chansweep::bcd(fixed[9]);
  }
  dvb_log("#EPG start_tm_sec: %lld, end_tm_sec: %lld", static_cast<long long>(program->start),
          static_cast<long long>(program->end));
}

}  // namespace

// Replaces any earlier hook; passing null switches the calls off.
void chansweep::set_event_details_hook(EventDetailsHook hook) { details_hook = hook; }

extern "C" {

void dvb_get_epg_item_callback(epg_program *program, const void *event) noexcept {
  const auto *bytes = static_cast<const dvb_eit_event *>(event);
  SectionReader reader(bytes->data, bytes->length);
  // The fixed part holds event_id (bytes 0-1), start (2-6), duration (7-9) and, in the low 12 bits
  // of bytes 10-11, the descriptor loop length.
  const uint8_t *fixed = reader.take(12, "EIT event");
  if (fixed == nullptr) return;
  read_times(fixed, program);
  EventTexts texts;
  const int loop_length = chansweep::len12(fixed + 10);
  SectionReader loop;
  if (loop_length >= 3 && reader.sub(loop_length, "EIT event descriptors", loop)) {
    walk_descriptors(loop, program, texts);
  }
  dvb_log("%s", kDescriptorLine);
  if (texts.description.length > 0) {
    replace_text(&program->description, str_strip(chansweep::str_buf_take_cstr(&texts.description)));
  }
  epg_test_log_str("Prog name", program->name);
  epg_test_log_str("Prog desc", program->description != nullptr ? program->description : "");
  // The key is set only while dvb_parse_eit is handing over an event, so calling this function
  // directly fills the program without calling the hook.
  if (details_hook != nullptr && current_event.key != nullptr) {
    details_hook(current_event.key, current_event.event_id, current_event.version, program->start, texts.language,
                 texts.content);
  }
}

void dvb_parse_eit(const uint8_t *section, int size) noexcept {
  if (!old_parser_noticed) {
    old_parser_noticed = true;
    log_print("Using OLD EPG Parser");
  }
  SectionReader whole(section, section != nullptr ? size : 0);
  uint32_t crc = 0;
  if (whole.remaining() >= 4) {
    // The CRC is read through a copy, leaving whole at the section start. It is only logged here;
    // dvb_parse_epg is where it is checked.
    SectionReader tail = whole;
    tail.skip(tail.remaining() - 4);
    crc = chansweep::be32(tail.take(4, "EIT CRC_32"));
  }
  dvb_log("#EPG dvb_parse_eit(): %u bytes, CRC 0x%08X", static_cast<unsigned>(whole.remaining()), crc);
  // 18 bytes are the 14 header bytes plus the CRC_32, the least with which the reads below
  // succeed.
  if (whole.remaining() < 18) return;
  const uint8_t *header = whole.take(14, "EIT header");
  const int service_id = chansweep::be16(header + 3);
  // Drops the lowest bit and keeps five: 0xC7 gives version 3.
  const int version = (header[5] >> 1) & 0x1F;
  const int transport_stream_id = chansweep::be16(header + 8);
  const int original_network_id = chansweep::be16(header + 10);
  char key[128];
  snprintf(key, sizeof key, "%d-%d-%d", original_network_id, transport_stream_id, service_id);
  SectionReader events;
  // The header is already consumed, so only the CRC is taken off: a 50-byte section leaves 36
  // bytes, of which 32 are events.
  whole.sub(whole.remaining() - 4, "EIT events", events);
  while (events.remaining() >= 12) {
    // Low 12 bits of bytes 10-11 plus the fixed part: 0x80 0x1E gives 12 + 30 = 42.
    const int length = 12 + (((events.peek(10) & 0x0F) << 8) | events.peek(11));
    if (length > events.remaining()) {
      dvb_log("#EPG EIT ERROR: wrong data length");
      return;
    }
    const uint8_t *data = events.take(length, "EIT event");
    const int event_id = chansweep::be16(data);
    dvb_log("%s", kEventLine);
    dvb_log("#EPG EIT Event for channel %d:%d:%d, event_id %d, version %d", original_network_id, transport_stream_id,
            service_id, event_id, version);
    const dvb_eit_event event = {data, length};
    // The hook sees event id 0 as -1, while the cache below gets the id unchanged.
    current_event = {key, event_id > 0 ? event_id : -1, version};
    // The event record is on the stack and points into the caller's section, so it is valid only
    // during this call. The cache decides whether the callback runs.
    epg_cache_add_program_if_newer(key, event_id, version, dvb_get_epg_item_callback, &event);
    current_event = {};
  }
}

int dvb_parse_epg(const uint8_t *buffer, int size) noexcept {
  SectionReader sections(buffer, buffer != nullptr ? size : 0);
  dvb_log("#EPG dvb_parse_epg(%u bytes)", static_cast<unsigned>(sections.remaining()));
  while (sections.remaining() > 3) {
    // The length field counts the bytes after itself, hence the 3 added: 0xF0 0x1D gives 3 + 29 =
    // 32.
    const int length = 3 + (((sections.peek(1) & 0x0F) << 8) | sections.peek(2));
    // An incomplete section is not consumed, so its bytes are part of the returned count and lie
    // at the end of the buffer.
    if (length > sections.remaining()) break;
    const uint8_t *section = sections.take(length, "EIT section");
    // Running the CRC over a section including its own CRC_32 gives 0 when it is intact. The
    // section has already been taken, so continue moves on to the next one.
    if (mpeg_utils_calculate_crc_32(section, length) != 0) {
      dvb_log("#EPG CRC check failed");
      continue;
    }
    const int table_id = section[0];
    if (table_id == 0x4E || (table_id >= 0x50 && table_id <= 0x5F)) dvb_parse_eit(section, length);
  }
  return sections.remaining();
}

void epg_test_log_str(const char *label, const char *text) noexcept {
  char *prefix = dvb_add_stamp("#EPG ");
  log_dvb_str(prefix, label, text);
  free(prefix);
}

char *parse_str(const uint8_t *data, int len, const char *what) noexcept {
  char *text = decode_dvb_str(data, len);
  char label[100];
  // A long name is cut to fit the label; this affects the log line only, not the returned text.
  snprintf(label, sizeof label, "Parsed %s", what);
  epg_test_log_str(label, text);
  return text;
}

void dvb_get_time_str(char *out) noexcept {
  if (out != nullptr) out[0] = '\0';
}

}  // extern "C"
