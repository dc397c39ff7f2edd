// Channel and bouquet records of the SI parser, the service PID list, playable service types and
// the CA descriptor search; ETSI EN 300 468 6.2.33 (service types), ISO/IEC 13818-1 2.6.16 (CA).
#include <cstdio>
#include <cstdlib>

#include "dvb/si/si.hpp"
#include "util/log.h"

using namespace chansweep;

namespace {

// Creates, finds and frees the channel and bouquet records that the table handlers fill, and
// answers small questions about services. Records start zeroed and are released with free(), so
// strings stored in them must come from malloc or its relatives. A parser's channels form a singly
// searched list, keyed by the 16-bit service id, with new records at its head.
constexpr int kCaDescriptorTag = 0x09;

template <typename T>
T *zeroed_record() {
  auto *record = static_cast<T *>(calloc(1, sizeof(T)));
  // Ending the process here spares the callers a null test. No constructor runs, so T has to be a
  // plain struct for which zero bytes are a valid start.
  if (record == nullptr) abort();
  return record;
}

bool dvb_service_type_playable(int service_type) {
  switch (service_type) {
    // The type of a fresh record: a service whose type was never announced still counts as
    // playable.
    case -1:
    case 0x01:
    case 0x02:
    case 0x04:
    case 0x05:
    case 0x07:
    case 0x0A:
    case 0x0B:
    case 0x11:
    case 0x16:
    case 0x17:
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B:
      return true;
    default:
      return false;
  }
}

// A separate list, because the numbers differ in meaning: 0x01 is playable in DVB but not here,
// and 0x03 the other way round.
bool atsc_service_type_playable(int service_type) {
  switch (service_type) {
    case -1:
    case 0x02:
    case 0x03:
    case 0x07:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

dvb_channel *dvb_channel_create(void) noexcept {
  dvb_channel *channel = zeroed_record<dvb_channel>();
  // Zero is in neither playable list, so the zeroed value would reject a service of unknown type.
  channel->service_type = -1;
  return channel;
}

// Frees the record and its four strings only. It does not follow the list links, so unlink the
// channel first and save its next pointer.
void dvb_channel_free(dvb_channel *channel) noexcept {
  if (channel == nullptr) return;
  free(channel->provider_name);
  free(channel->short_name);
  free(channel->service_name);
  free(channel->url);
  free(channel);
}

dvb_channel *dvb_add_cache_entry_if_needed(dvb_si_parser *parser, int service_id) noexcept {
  // Ids are compared as 16 bits, so 0x10001 finds service 1.
  const int32_t id = service_id & 0xFFFF;
  for (dvb_channel *channel = parser->channels; channel != nullptr; channel = channel->next) {
    if (channel->service_id == id) return channel;
  }
  dvb_channel *channel = dvb_channel_create();
  channel->service_id = id;
  channel->next = parser->channels;
  parser->channels = channel;
  return channel;
}

dvb_bouquet *dvb_bouquet_create(void) noexcept { return zeroed_record<dvb_bouquet>(); }

dvb_bouquet_entry *dvb_bouquet_entry_create(void) noexcept { return zeroed_record<dvb_bouquet_entry>(); }

void dvb_bouquet_free(dvb_bouquet *bouquet) noexcept {
  if (bouquet == nullptr) return;
  free(bouquet->name);
  while (bouquet->entries != nullptr) {
    // The link must be read before the entry that holds it is freed.
    dvb_bouquet_entry *next = bouquet->entries->next;
    dvb_bouquet_entry_free(bouquet->entries);
    bouquet->entries = next;
  }
  free(bouquet);
}

void dvb_bouquet_entry_free(dvb_bouquet_entry *entry) noexcept { free(entry); }

void dvb_si_parser_add_service_pid(dvb_si_parser *parser, int pid) noexcept {
  constexpr int kCapacity = static_cast<int>(sizeof parser->service_pids / sizeof parser->service_pids[0]);
  // A full list drops further PIDs silently.
  if (parser->service_pid_count >= kCapacity) return;
  // Zero is exempt from the duplicate test: adding 0, 0, 256, 256 stores 0, 0, 256. Such zeros
  // count towards the three entries that dvb_si_parser_got_service_pids() asks for.
  if (pid != 0) {
    for (int i = 0; i < parser->service_pid_count; ++i) {
      if (parser->service_pids[i] == pid) return;
    }
  }
  parser->service_pids[parser->service_pid_count++] = pid;
}

int dvb_si_parser_got_service_pids(const dvb_si_parser *parser) noexcept {
  return parser->service_pid_count >= 3 ? 1 : 0;
}

int dvb_can_play_st(const dvb_si_parser *parser, int service_type) noexcept {
  // The answer depends on is_atsc at the time of the call, so a handler must set the flag first.
  if (!parser->is_atsc) return dvb_service_type_playable(service_type) ? 1 : 0;
  if (atsc_service_type_playable(service_type)) return 1;
  log_direct("dvb_si_parser_parse_tvct() skip service_type=0x%x\n", static_cast<unsigned>(service_type));
  return 0;
}

int dvb_si_parser_parse_ca_descriptor(dvb_si_parser *, const uint8_t *data, int len, int *ca_pid) noexcept {
  return chansweep::parse_ca_descriptor(data, len, ca_pid, nullptr);
}

}  // extern "C"

int chansweep::parse_ca_descriptor(const uint8_t *data, int len, int *ca_pid, int *ca_system_id) {
  SectionReader loop(data, len);
  while (loop.remaining() >= 2) {
    // The length byte does not count itself or the tag, hence the 2.
    const int size = loop.peek(1) + 2;
    if (size > loop.remaining()) return 0;  // the descriptor loop itself traces a cut descriptor
    const uint8_t *d = loop.take(size, "CA descriptor");
    // System id and PID end at byte 5, so a shorter CA descriptor is passed over like a foreign
    // tag.
    if (d[0] != kCaDescriptorTag || size < 6) continue;
    const int system_id = be16(d + 2);
    // Bytes 09 04 12 34 E1 23 give system 0x1234 and PID 0x123. The first match ends the search;
    // when there is none, the outputs keep their old values.
    const int pid = be16(d + 4) & 0x1FFF;
    log_print("CA descr: sys ID 0x%04x CA pid 0x%03x", static_cast<unsigned>(system_id), static_cast<unsigned>(pid));
    if (ca_pid != nullptr) *ca_pid = pid;
    if (ca_system_id != nullptr) *ca_system_id = system_id;
    return 1;
  }
  return 0;
}
