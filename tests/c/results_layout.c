/* The C view of the scan results handed to other programs: the same offsets and sizes as the
   C++ static_asserts beside their module. */
#include <stddef.h>
#include "dvb/results/results.h"

/* Checks at compile time where each listed field of the scan result records sits, and how large
   the records are. PTR carries the pointer width through the sums, and the conditional values
   cover the places where alignment padding differs between 4-byte and 8-byte pointers. The
   transponder record contains a whole dvb_tune_params, so a change to that record also moves the
   size expected here. A mismatch stops the build with the quoted field name as its message. */
#define PTR ((size_t)sizeof(void *))

/* The two 64-bit times come first, so the pointers start at 16 whatever their width. */
_Static_assert(offsetof(dvb_result_event, start) == 0, "event.start");
_Static_assert(offsetof(dvb_result_event, end) == 8, "event.end");
_Static_assert(offsetof(dvb_result_event, next) == 16, "event.next");
_Static_assert(offsetof(dvb_result_event, title) == 16 + PTR, "event.title");
_Static_assert(offsetof(dvb_result_event, description) == 16 + 2 * PTR, "event.description");
_Static_assert(offsetof(dvb_result_event, event_id) == 16 + 3 * PTR, "event.event_id");
_Static_assert(offsetof(dvb_result_event, content) == 20 + 3 * PTR, "event.content");
_Static_assert(offsetof(dvb_result_event, language) == 24 + 3 * PTR, "event.language");
/* The language field starts at 48 with 8-byte pointers and the size rounds up to 56; with 4-byte
   pointers it starts at 36 and the record ends at 40. */
_Static_assert(sizeof(dvb_result_event) == (PTR == 8 ? 56 : 40), "event size");

_Static_assert(offsetof(dvb_result_service, next) == 0, "service.next");
_Static_assert(offsetof(dvb_result_service, transponder) == PTR, "service.transponder");
_Static_assert(offsetof(dvb_result_service, name) == 2 * PTR, "service.name");
_Static_assert(offsetof(dvb_result_service, provider) == 3 * PTR, "service.provider");
_Static_assert(offsetof(dvb_result_service, line) == 4 * PTR, "service.line");
_Static_assert(offsetof(dvb_result_service, url) == 5 * PTR, "service.url");
_Static_assert(offsetof(dvb_result_service, events) == 6 * PTR, "service.events");
/* Seven pointers come before this count, so it sits at 56 or 28, and the numbers after it follow
   in 4-byte steps with no gap that depends on the target. */
_Static_assert(offsetof(dvb_result_service, event_count) == 7 * PTR, "service.event_count");
_Static_assert(offsetof(dvb_result_service, service_id) == 7 * PTR + 4, "service.service_id");
_Static_assert(offsetof(dvb_result_service, original_network_id) == 7 * PTR + 8, "service.original_network_id");
_Static_assert(offsetof(dvb_result_service, transport_stream_id) == 7 * PTR + 12, "service.transport_stream_id");
_Static_assert(offsetof(dvb_result_service, service_type) == 7 * PTR + 16, "service.service_type");
_Static_assert(offsetof(dvb_result_service, lcn) == 7 * PTR + 20, "service.lcn");
_Static_assert(offsetof(dvb_result_service, major_channel_number) == 7 * PTR + 24, "service.major");
_Static_assert(offsetof(dvb_result_service, minor_channel_number) == 7 * PTR + 28, "service.minor");
_Static_assert(offsetof(dvb_result_service, source_id) == 7 * PTR + 32, "service.source_id");
_Static_assert(offsetof(dvb_result_service, video_pid) == 7 * PTR + 36, "service.video_pid");
_Static_assert(offsetof(dvb_result_service, audio_pid) == 7 * PTR + 40, "service.audio_pid");
_Static_assert(offsetof(dvb_result_service, teletext_pid) == 7 * PTR + 44, "service.teletext_pid");
_Static_assert(offsetof(dvb_result_service, ca_system_id) == 7 * PTR + 48, "service.ca_system_id");
/* The two flags take neighbouring bytes, 52 and 53 past the pointers, and the record is then
   filled up to 56. */
_Static_assert(offsetof(dvb_result_service, scrambled) == 7 * PTR + 52, "service.scrambled");
_Static_assert(offsetof(dvb_result_service, atsc) == 7 * PTR + 53, "service.atsc");
/* This gives 112 bytes with 8-byte pointers and 84 with 4-byte ones, both multiples of the pointer
   size, so no further padding is added. */
_Static_assert(sizeof(dvb_result_service) == 7 * PTR + 56, "service size");

_Static_assert(offsetof(dvb_result_transponder, next) == 0, "transponder.next");
_Static_assert(offsetof(dvb_result_transponder, services) == PTR, "transponder.services");
_Static_assert(offsetof(dvb_result_transponder, service_count) == 2 * PTR, "transponder.service_count");
_Static_assert(offsetof(dvb_result_transponder, orbital_position) == 2 * PTR + 4, "transponder.orbital_position");
/* Four flags share the four bytes from 2 * PTR + 8 to 2 * PTR + 11; widening one of them would
   shift those behind it. */
_Static_assert(offsetof(dvb_result_transponder, tuning_known) == 2 * PTR + 8, "transponder.tuning_known");
_Static_assert(offsetof(dvb_result_transponder, tuning_from_nit) == 2 * PTR + 9, "transponder.tuning_from_nit");
_Static_assert(offsetof(dvb_result_transponder, position_known) == 2 * PTR + 10, "transponder.position_known");
_Static_assert(offsetof(dvb_result_transponder, atsc) == 2 * PTR + 11, "transponder.atsc");
/* The flags end at 28 or 20. The pointers inside dvb_tune_params need 8-byte alignment on the
   larger target, so 28 becomes 32, while 20 already suits 4-byte pointers. */
_Static_assert(offsetof(dvb_result_transponder, tuning) == (PTR == 8 ? 32 : 20), "transponder.tuning");
_Static_assert(sizeof(dvb_result_transponder) == offsetof(dvb_result_transponder, tuning) + sizeof(dvb_tune_params),
               "transponder size");

_Static_assert(offsetof(dvb_result_epg_channel, next) == 0, "epg_channel.next");
_Static_assert(offsetof(dvb_result_epg_channel, events) == PTR, "epg_channel.events");
_Static_assert(offsetof(dvb_result_epg_channel, event_count) == 2 * PTR, "epg_channel.event_count");
_Static_assert(offsetof(dvb_result_epg_channel, original_network_id) == 2 * PTR + 4, "epg_channel.onid");
_Static_assert(offsetof(dvb_result_epg_channel, transport_stream_id) == 2 * PTR + 8, "epg_channel.tsid");
_Static_assert(offsetof(dvb_result_epg_channel, service_id) == 2 * PTR + 12, "epg_channel.service_id");
/* Two pointers and four 4-byte steps give 16 + 16 = 32 or 8 + 16 = 24, so the record needs no
   padding at its end. */
_Static_assert(sizeof(dvb_result_epg_channel) == (PTR == 8 ? 32 : 24), "epg_channel size");

_Static_assert(offsetof(dvb_result_list, transponders) == 0, "list.transponders");
_Static_assert(offsetof(dvb_result_list, unlisted) == PTR, "list.unlisted");
_Static_assert(offsetof(dvb_result_list, transponder_count) == 2 * PTR, "list.transponder_count");
_Static_assert(offsetof(dvb_result_list, service_count) == 2 * PTR + 4, "list.service_count");
_Static_assert(offsetof(dvb_result_list, event_count) == 2 * PTR + 8, "list.event_count");
/* The three counts end at 28 with 8-byte pointers, which rounds up to 32, and at 20 with 4-byte
   pointers, which needs no rounding. */
_Static_assert(sizeof(dvb_result_list) == (PTR == 8 ? 32 : 20), "list size");

/* No pointer width enters the progress record's offsets, so its numbers are the same for both
   targets. */
_Static_assert(offsetof(dvb_result_progress, elapsed_us) == 0, "progress.elapsed_us");
_Static_assert(offsetof(dvb_result_progress, bytes_read) == 8, "progress.bytes_read");
_Static_assert(offsetof(dvb_result_progress, bytes_total) == 16, "progress.bytes_total");
_Static_assert(offsetof(dvb_result_progress, transponders_done) == 24, "progress.transponders_done");
_Static_assert(offsetof(dvb_result_progress, transponders_total) == 28, "progress.transponders_total");
_Static_assert(offsetof(dvb_result_progress, frequency) == 32, "progress.frequency");
_Static_assert(offsetof(dvb_result_progress, range_percent) == 36, "progress.range_percent");
_Static_assert(offsetof(dvb_result_progress, channels_found) == 40, "progress.channels_found");
/* The last field starts at 40, so the final eight bytes hold it and whatever padding follows; 48
   keeps the 64-bit counters aligned in an array. */
_Static_assert(sizeof(dvb_result_progress) == 48, "progress size");

/* The name differs from the variable in layout.c, so both objects can be linked into one program. */
int chansweep_results_layout_checked;
