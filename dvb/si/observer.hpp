// Internal part of the SI parser: an observer that sees what the export of a scan needs and the
// parser itself does not keep (the delivery descriptors of the NIT, the ATSC events and texts).
#pragma once

#include <cstdint>

namespace chansweep {

// Each callback may be NULL; all run on the parsing thread.
struct SiObserver {
  // Each transport stream entry of an NIT actual section, with its descriptor loop.
  void (*nit_transport)(int original_network_id, int transport_stream_id, const uint8_t *descriptors, int length);
  // Each event of each ATSC EIT section (also those a live parser does not log): the source, the
  // section's version, the event's id, its GPS start and length in seconds, its ETM location and
  // its title (UTF-8, never NULL) with the title's ISO 639 code ("" when none).
  void (*atsc_event)(int source_id, int version, int event_id, uint32_t start_gps, uint32_t length_seconds,
                     int etm_location, const char *language, const char *title);
  // Each ATSC extended text table: its ETM_id and its text (UTF-8, never NULL) with the text's code.
  void (*atsc_text)(uint32_t etm_id, const char *language, const char *text);
  // While set, a live parser hands every EIT section to the EPG extraction, as a file-fed one does.
  bool live_epg;
};

// The observer in use, or NULL; set_si_observer(NULL) removes it. The record is copied.
const SiObserver *si_observer();
void set_si_observer(const SiObserver *observer);

// Reads an ATSC extended text table section (table id 0xCC) for the observer.
void read_atsc_ett(const uint8_t *section, int len);

}  // namespace chansweep
