// The results of a scan as records: chansweep's command-line forms run through the library with
// hooks that collect each printed line's service and transponder, the NIT's delivery descriptors,
// the EPG (the cache's DVB events with their languages and genres, and the ATSC events with their
// ETT texts; ATSC A/65 6.5 and 6.6) and the scan's progress.
#include "dvb/results/results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "dvb/acquisition/acquisition.hpp"
#include "dvb/acquisition/scanner.hpp"
#include "dvb/config/tuner_config.h"
#include "dvb/epg/eit.hpp"
#include "dvb/epg/epg_cache.hpp"
#include "dvb/scan/command_line.hpp"
#include "dvb/scan/url_output.h"
#include "dvb/scan/url_output.hpp"
#include "dvb/si/delivery.hpp"
#include "dvb/si/observer.hpp"
#include "dvb/si/si.hpp"
#include "dvb/tuning/lnb.h"
#include "dvb/tuning/transponder_holder.hpp"
#include "dvb/tuning/url.h"
#include "util/clock.hpp"
#include "util/log.h"
#include "util/memory.hpp"
#include "util/string_buffer.h"
#include "util/string_buffer.hpp"

// The records other programs read: 64-bit times first, then pointers, then 32-bit and 8-bit
// fields, so that the offsets follow from the pointer size alone (the C view repeats these).
namespace {
// Runs a scan while hooks fill one Collector, then turns it into linked C records that the caller
// frees with dvb_result_list_free. dvb_results_scan checks the arguments, installs the hooks, runs
// the form, removes the hooks and calls build_list, in that order. The hooks reach the Collector
// through a file-wide pointer, so two scans must not overlap. Services are gathered under
// transponders as lines are printed, while NIT entries, positions and event details are stored
// under keys that build_list looks up afterwards. DVB events are read from the EPG cache after the
// run; ATSC events come from the Collector.
constexpr size_t kPtr = sizeof(void *);
}  // namespace
// With 8-byte pointers the title is at 24, event_id at 40 and language at 48, and padding brings
// the size to 56. With 4-byte pointers they are at 20, 28 and 36, and the size is 40.
static_assert(std::is_standard_layout_v<dvb_result_event> && offsetof(dvb_result_event, start) == 0 &&
              offsetof(dvb_result_event, end) == 8 && offsetof(dvb_result_event, next) == 16 &&
              offsetof(dvb_result_event, title) == 16 + kPtr && offsetof(dvb_result_event, description) == 16 + 2 * kPtr &&
              offsetof(dvb_result_event, event_id) == 16 + 3 * kPtr &&
              offsetof(dvb_result_event, content) == 20 + 3 * kPtr &&
              offsetof(dvb_result_event, language) == 24 + 3 * kPtr &&
              sizeof(dvb_result_event) == (kPtr == 8 ? 56 : 40));
// Seven pointers come first, so the 32-bit fields start at 56 or 28 and the record takes 112 or 84
// bytes. A field added or moved here breaks readers that were built with the old offsets.
static_assert(std::is_standard_layout_v<dvb_result_service> && offsetof(dvb_result_service, next) == 0 &&
              offsetof(dvb_result_service, transponder) == kPtr && offsetof(dvb_result_service, name) == 2 * kPtr &&
              offsetof(dvb_result_service, provider) == 3 * kPtr && offsetof(dvb_result_service, line) == 4 * kPtr &&
              offsetof(dvb_result_service, url) == 5 * kPtr && offsetof(dvb_result_service, events) == 6 * kPtr &&
              offsetof(dvb_result_service, event_count) == 7 * kPtr &&
              offsetof(dvb_result_service, service_id) == 7 * kPtr + 4 &&
              offsetof(dvb_result_service, original_network_id) == 7 * kPtr + 8 &&
              offsetof(dvb_result_service, transport_stream_id) == 7 * kPtr + 12 &&
              offsetof(dvb_result_service, service_type) == 7 * kPtr + 16 &&
              offsetof(dvb_result_service, lcn) == 7 * kPtr + 20 &&
              offsetof(dvb_result_service, major_channel_number) == 7 * kPtr + 24 &&
              offsetof(dvb_result_service, minor_channel_number) == 7 * kPtr + 28 &&
              offsetof(dvb_result_service, source_id) == 7 * kPtr + 32 &&
              offsetof(dvb_result_service, video_pid) == 7 * kPtr + 36 &&
              offsetof(dvb_result_service, audio_pid) == 7 * kPtr + 40 &&
              offsetof(dvb_result_service, teletext_pid) == 7 * kPtr + 44 &&
              offsetof(dvb_result_service, ca_system_id) == 7 * kPtr + 48 &&
              offsetof(dvb_result_service, scrambled) == 7 * kPtr + 52 &&
              offsetof(dvb_result_service, atsc) == 7 * kPtr + 53 && sizeof(dvb_result_service) == 7 * kPtr + 56);
// The tuning comes last, so a change in the size of dvb_tune_params moves none of the other
// fields. The fields before it end at 28 with 8-byte pointers, and alignment moves the tuning to
// 32; with 4-byte pointers it follows directly at 20.
static_assert(std::is_standard_layout_v<dvb_result_transponder> && offsetof(dvb_result_transponder, next) == 0 &&
              offsetof(dvb_result_transponder, services) == kPtr &&
              offsetof(dvb_result_transponder, service_count) == 2 * kPtr &&
              offsetof(dvb_result_transponder, orbital_position) == 2 * kPtr + 4 &&
              offsetof(dvb_result_transponder, tuning_known) == 2 * kPtr + 8 &&
              offsetof(dvb_result_transponder, tuning_from_nit) == 2 * kPtr + 9 &&
              offsetof(dvb_result_transponder, position_known) == 2 * kPtr + 10 &&
              offsetof(dvb_result_transponder, atsc) == 2 * kPtr + 11 &&
              offsetof(dvb_result_transponder, tuning) == (kPtr == 8 ? 32 : 20) &&
              sizeof(dvb_result_transponder) == offsetof(dvb_result_transponder, tuning) + sizeof(dvb_tune_params));
static_assert(std::is_standard_layout_v<dvb_result_epg_channel> && offsetof(dvb_result_epg_channel, next) == 0 &&
              offsetof(dvb_result_epg_channel, events) == kPtr &&
              offsetof(dvb_result_epg_channel, event_count) == 2 * kPtr &&
              offsetof(dvb_result_epg_channel, original_network_id) == 2 * kPtr + 4 &&
              offsetof(dvb_result_epg_channel, transport_stream_id) == 2 * kPtr + 8 &&
              offsetof(dvb_result_epg_channel, service_id) == 2 * kPtr + 12 &&
              sizeof(dvb_result_epg_channel) == (kPtr == 8 ? 32 : 24));
// Two pointers and three 32-bit counts make 28 bytes, padded to 32, with 8-byte pointers, and
// exactly 20 with 4-byte ones.
static_assert(std::is_standard_layout_v<dvb_result_list> && offsetof(dvb_result_list, transponders) == 0 &&
              offsetof(dvb_result_list, unlisted) == kPtr && offsetof(dvb_result_list, transponder_count) == 2 * kPtr &&
              offsetof(dvb_result_list, service_count) == 2 * kPtr + 4 &&
              offsetof(dvb_result_list, event_count) == 2 * kPtr + 8 &&
              sizeof(dvb_result_list) == (kPtr == 8 ? 32 : 20));
// This record has no pointers among these fields, so the offsets are plain numbers that hold for
// both pointer sizes.
static_assert(std::is_standard_layout_v<dvb_result_progress> && offsetof(dvb_result_progress, elapsed_us) == 0 &&
              offsetof(dvb_result_progress, bytes_read) == 8 && offsetof(dvb_result_progress, bytes_total) == 16 &&
              offsetof(dvb_result_progress, transponders_done) == 24 &&
              offsetof(dvb_result_progress, transponders_total) == 28 &&
              offsetof(dvb_result_progress, frequency) == 32 && offsetof(dvb_result_progress, range_percent) == 36 &&
              offsetof(dvb_result_progress, channels_found) == 40 && sizeof(dvb_result_progress) == 48);

namespace {

using chansweep::CommandLineForm;
using chansweep::copy_text;

// The language and genre of an EIT event, by the channel key, id, version and start it is stored
// under in the EPG cache.
using DetailsKey = std::tuple<std::string, int, int, int64_t>;
// An event for which no details were reported keeps these defaults: an empty language and content
// -1, which also reach the caller in that form.
struct EventDetails {
  std::string language;
  int content = -1;
};

// Times stay in GPS seconds as received, since on_finish converts them once the run is over. The
// version starts at -1 so that a freshly inserted entry gives way to the first event with a
// version of 0 or more.
struct AtscEvent {
  int version = -1;
  uint32_t start_gps = 0;
  uint32_t length = 0;
  std::string language;
  std::string title;
};

// Kept apart from the events because a text may arrive before or after its event; on_finish joins
// the two through etm_id.
struct AtscText {
  std::string language;
  std::string text;
};

// An ATSC event of a finished run, in UTC.
struct AtscProgramme {
  int event_id = 0;
  int64_t start = 0;
  int64_t end = 0;
  std::string language;
  std::string title;
  std::string description;
  // Tells a missing description, which becomes NULL in the result, from a present one.
  bool has_description = false;
};

struct Transponder {
  bool has_record = false;  // the line's channel pointed to a tuning record
  // A copy, because the list is built after the run and must not depend on the scanner's own
  // record.
  dvb_tune_params record{};
  int original_network_id = 0;
  int transport_stream_id = 0;
  bool has_position = false;
  int position = 0;
};

// A service as its line described it.
struct Service {
  // Index into Collector::transponders, and equally into the vector of result records that
  // build_list fills in the same order.
  int transponder = 0;
  int service_id = 0;
  int service_type = 0;
  int lcn = 0;
  int major = 0;
  int minor = 0;
  int source_id = 0;
  int video_pid = 0;
  int audio_pid = 0;
  int teletext_pid = 0;
  int ca_system_id = 0;
  bool scrambled = false;
  std::string name;
  std::string provider;
  bool has_provider = false;
  std::string line;
};

// State of one scan. It lives on the stack of dvb_results_scan and is filled by the hooks;
// build_list then reads it without changing it.
struct Collector {
  dvb_result_progress_function progress = nullptr;
  void *context = nullptr;
  dvb_result_progress state{};
  int64_t started_us = 0;
  uint32_t range_start = 0;
  uint32_t range_end = 0;

  int runs = 0;           // finished acquisition runs
  int started = 0;        // transponders a list, a file or a URL began to scan
  // Starting at -1, it differs from runs even before a run has finished, so the first line starts
  // a new output call.
  int line_run = -1;      // the runs finished when the current output call began
  int last_onid = 0;      // identifiers of the last finished run's stream
  int last_tsid = 0;
  // Keyed by the record's address, which identifies a transponder within one output call, so
  // on_line empties the map when a new call begins. A null pointer is a valid key and stands for
  // the stream without a record.
  std::map<const dvb_tune_params *, int> call_transponders;  // of the current output call
  std::vector<Transponder> transponders;
  std::vector<Service> services;

  std::map<std::pair<int, int>, std::vector<uint8_t>> nit;  // (onid, tsid) to its entry's descriptors
  std::map<const dvb_tune_params *, int> positions;         // from the satellite list
  std::map<DetailsKey, EventDetails> details;
  // The key has no transport stream id, as that is taken from the parser in on_finish; the map
  // must therefore be emptied between runs.
  std::map<std::pair<int, int>, AtscEvent> run_events;      // (source, event) of the running run
  std::map<uint32_t, AtscText> run_texts;                   // ETM_id to text, of the running run
  std::map<std::tuple<int, int, int>, AtscProgramme> atsc;  // (tsid, source, event)
};

// The hooks have no context argument for the collector, so they find it here. They use the pointer
// without a check, which means it must be set for as long as they are installed.
Collector *collector = nullptr;

// Stamps the elapsed time just before the call, so the hooks need to set only the fields they
// know. The callback receives a pointer to the live state, which later steps change.
void report_progress() {
  if (collector->progress == nullptr) return;
  collector->state.elapsed_us = chansweep::clock::monotonic_us() - collector->started_us;
  collector->progress(collector->context, &collector->state);
}

// ---- hooks

void on_line(const dvb_channel *channel, const char *line) {
  // Called for each printed service line. It finds or creates the line's transponder and then
  // stores a copy of the channel's fields and texts, so nothing in the Service points back to the
  // channel.
  Collector &c = *collector;
  // A changed run count marks a new output call. For example, lines printed after run 1 share
  // their transponders, but the first line after run 2 empties the map, so a record at the same
  // address gets a new entry.
  if (c.line_run != c.runs) {
    c.line_run = c.runs;
    c.call_transponders.clear();
  }
  // One transponder per tuning record of an output call; channels without one (a recording, a
  // tuned input) are the last run's stream.
  auto found = c.call_transponders.find(channel->transponder);
  int index;
  if (found != c.call_transponders.end()) {
    index = found->second;
  } else {
    Transponder t;
    if (channel->transponder != nullptr) {
      t.has_record = true;
      t.record = *channel->transponder;
      t.original_network_id = channel->transponder->original_network_id;
      t.transport_stream_id = channel->transponder->transport_stream_id;
      // The position was stored under the record's address, so this finds it only when the channel
      // points to the very record that on_position was told of.
      auto position = c.positions.find(channel->transponder);
      if (position != c.positions.end()) {
        t.has_position = true;
        t.position = position->second;
      }
    } else {
      // These were saved by on_finish, so a run has to finish before its lines are printed for the
      // identifiers to be right.
      t.original_network_id = c.last_onid;
      t.transport_stream_id = c.last_tsid;
    }
    index = static_cast<int>(c.transponders.size());
    c.transponders.push_back(t);
    // The null pointer is entered too, so later lines of the same recording join this transponder
    // instead of creating one per service.
    c.call_transponders[channel->transponder] = index;
  }
  Service s;
  s.transponder = index;
  s.service_id = channel->service_id;
  s.service_type = channel->service_type;
  s.lcn = channel->lcn;
  s.major = channel->major_channel_number;
  s.minor = channel->minor_channel_number;
  s.source_id = channel->source_id;
  s.video_pid = channel->video_pid;
  s.audio_pid = channel->audio_pid;
  s.teletext_pid = channel->teletext_pid;
  s.ca_system_id = channel->ca_system_id;
  s.scrambled = channel->scrambled != 0;
  // A missing or empty name is replaced by one made from the id, such as service_101 for service
  // 101, so the result has a name for every service.
  if (channel->service_name != nullptr && channel->service_name[0] != '\0') {
    s.name = channel->service_name;
  } else {
    s.name = "service_" + std::to_string(channel->service_id);
  }
  // An empty provider counts as none and ends up as NULL in the result.
  s.has_provider = channel->provider_name != nullptr && channel->provider_name[0] != '\0';
  if (s.has_provider) s.provider = channel->provider_name;
  s.line = line;
  c.services.push_back(std::move(s));
}

void on_step(const DvbTsSiParser *acq) {
  // Progress in bytes makes sense only for a file; for a tuner the count keeps its previous value.
  if (acq->read_from_file) collector->state.bytes_read = acq->bytes_read;
  report_progress();
}

// Builds the ETM_id under which an event's text is sent: the source in the upper 16 bits, the
// event id shifted left by 2, and the low bits set to binary 10, which mark an event text. Source
// 5 and event 10 give 0x50000 | 0x28 | 0x2 = 0x5002A.
uint32_t etm_id(int source_id, int event_id) {
  return (static_cast<uint32_t>(source_id) << 16) | (static_cast<uint32_t>(event_id) << 2) | 0x2u;
}

// Closes one acquisition run: it keeps the stream's identifiers for lines without a tuning record,
// moves the run's ATSC events into the scan-wide map and updates the counters.
void on_finish(const DvbTsSiParser *, const dvb_si_parser *parser, int kept) {
  Collector &c = *collector;
  c.runs++;
  c.last_onid = parser->original_network_id;
  c.last_tsid = parser->transport_stream_id;
  // The run's ATSC events in UTC with the last STT's offset, and their ETT texts.
  for (const auto &[id, event] : c.run_events) {
    AtscProgramme p;
    p.event_id = id.second;
    p.start = chansweep::atsc_gps_to_utc(event.start_gps);
    // The length is in seconds, so it is added directly to the UTC start.
    p.end = p.start + event.length;
    p.language = event.language;
    p.title = event.title;
    auto text = c.run_texts.find(etm_id(id.first, id.second));
    if (text != c.run_texts.end() && !text->second.text.empty()) {
      p.description = text->second.text;
      p.has_description = true;
      // The title's language takes precedence; that of the text only fills a gap.
      if (p.language.empty()) p.language = text->second.language;
    }
    // With the transport stream id in the key, equal source and event ids on different streams
    // stay apart. If the same stream is scanned again, the later run's event replaces the earlier
    // one.
    c.atsc[{parser->transport_stream_id, id.first, id.second}] = p;
  }
  // Both maps are emptied here because their ids hold for one stream; leftovers would be filed
  // under the next stream's id.
  c.run_events.clear();
  c.run_texts.clear();
  // The modes that scan transponders one by one count them as each begins.
  if (c.started == 0) c.state.transponders_done++;
  // Adds up over the runs, so the progress shows the total of the whole scan.
  c.state.channels_found += kept;
  report_progress();
}

void on_list(int count) { collector->state.transponders_total = count; }

void on_transponder(const dvb_tune_params *params) {
  // Stores the count from before this transponder and then advances it: when the third one begins,
  // two are reported as done. A nonzero started also stops on_finish from counting the same
  // transponders again.
  collector->state.transponders_done = collector->started++;
  collector->state.frequency = params->frequency;
  // A percentage of -1 means that no frequency range is being searched, unlike 0, which means that
  // a search has just begun.
  collector->state.range_percent = -1;
  report_progress();
}

// Remembers both bounds, because the later steps report only a percentage and on_range_step needs
// the bounds to work out a frequency.
void on_range(uint32_t start, uint32_t end) {
  collector->range_start = start;
  collector->range_end = end;
  collector->state.range_percent = 0;
  collector->state.frequency = start;
  report_progress();
}

void on_range_step(int percent, const dvb_tune_params *found) {
  Collector &c = *collector;
  c.state.range_percent = percent;
  // A range whose end lies below its start counts as empty, which avoids an unsigned wrap. The
  // 64-bit type keeps the multiplication by the percentage below from overflowing.
  const uint64_t span = c.range_end >= c.range_start ? c.range_end - c.range_start : 0;
  // Shows the exact frequency of a transponder just found, or else a point interpolated from the
  // percentage. A range from 1000 to 3000 at 25 percent gives 1000 + 2000 * 25 / 100 = 1500.
  c.state.frequency =
      found != nullptr ? found->frequency : static_cast<uint32_t>(c.range_start + span * static_cast<uint64_t>(percent) / 100);
  report_progress();
}

// Copies the descriptor bytes, which build_list decodes only after the run. A later entry for the
// same network and stream replaces the earlier one.
void on_nit_transport(int onid, int tsid, const uint8_t *descriptors, int length) {
  collector->nit[{onid, tsid}] = std::vector<uint8_t>(descriptors, descriptors + length);
}

void on_atsc_event(int source_id, int version, int event_id, uint32_t start_gps, uint32_t length, int, const char *language,
                   const char *title) {
  // Inserts a default entry with version -1 when the event is new, so the comparison below needs
  // no separate case for it.
  AtscEvent &event = collector->run_events[{source_id, event_id}];
  // With version 3 stored, an event of version 2 is dropped, while one of version 3 or 4 replaces
  // the entry as a whole.
  if (event.version > version) return;
  event = {version, start_gps, length, language, title};
}

void on_atsc_text(uint32_t id, const char *language, const char *text) { collector->run_texts[id] = {language, text}; }

// Version and start are part of the key, so details of different versions of an event are kept
// side by side. build_list then picks those that match the record the cache ended up with.
void on_event_details(const char *key, int event_id, int version, int64_t start, const char *language, int content) {
  collector->details[{key, event_id, version, start}] = {language, content};
}

// The address serves purely as a key here and the record is not read; on_line looks it up when a
// channel points to the same record.
void on_position(const dvb_tune_params *params, int tenths_east) { collector->positions[params] = tenths_east; }

// ---- the run

void install(Collector *c, bool live_epg) {
  collector = c;
  chansweep::set_channel_line_hook(c != nullptr ? on_line : nullptr);
  chansweep::set_acquisition_step_hook(c != nullptr ? on_step : nullptr);
  chansweep::set_acquisition_finish_hook(c != nullptr ? on_finish : nullptr);
  chansweep::set_event_details_hook(c != nullptr ? on_event_details : nullptr);
  chansweep::set_transponder_position_hook(c != nullptr ? on_position : nullptr);
  // Static because a pointer to it is handed over, and the hooks are called after this function
  // has returned.
  static const chansweep::ScanProgressHooks kProgress = {on_list, on_transponder, on_range, on_range_step};
  chansweep::set_scan_progress_hooks(c != nullptr ? &kProgress : nullptr);
  chansweep::SiObserver observer = {on_nit_transport, nullptr, nullptr, false};
  // Without this flag the observer reports NIT transports alone, so the ATSC maps stay empty and
  // the result has no ATSC events.
  if (live_epg) {
    observer.atsc_event = on_atsc_event;
    observer.atsc_text = on_atsc_text;
    observer.live_epg = true;
  }
  chansweep::set_si_observer(c != nullptr ? &observer : nullptr);
}

// Makes a heap copy for a result record; dvb_result_list_free releases it with free.
char *text_copy(const std::string &text) { return copy_text(text.c_str()); }

// Why path cannot be read as a file, in the C library's words; empty when it can.
std::string unreadable(const char *path) {
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO that has no writer yet.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return strerror(errno);
  struct stat info;
  std::string why;
  if (fstat(fd, &info) != 0) {
    why = strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    why = strerror(EISDIR);
  }
  close(fd);
  return why;
}

// The problem with a hardware id: none configured with it; empty when one is.
std::string unknown_tuner(const char *hw_id) {
  const int count = dvb_config_get_num_tuner_configs();
  std::string configured;
  for (int i = 0; i < count; i++) {
    // A configured tuner may have no hardware id; it can't match, but it is listed as (none) so
    // that the message accounts for each entry.
    const char *id = dvb_config_get_tuner_config_by_ndx(i)->hardware_id;
    if (id != nullptr && strcmp(id, hw_id) == 0) return "";
    // The ids are collected during the search, as they are needed if it fails. Two tuners A and B
    // end up as "configured: A, B".
    configured += (configured.empty() ? "" : ", ") + std::string(id != nullptr ? id : "(none)");
  }
  return "no tuner configured with hardware id '" + std::string(hw_id) + "'; " +
         (configured.empty() ? "none is configured" : "configured: " + configured);
}

// What keeps the form from running, found before it runs: files that cannot be read, a tuner
// that is not configured, a channel URL or an LNB that chansweep does not read.
std::string precheck(CommandLineForm form, int argc, char **argv) {
  std::string why;
  switch (form) {
    case CommandLineForm::kTransportStream:
      // When the file argument is absent the check passes, which leaves that case to the run
      // itself.
      if (argc >= 3 && !(why = unreadable(argv[2])).empty()) return "cannot read " + std::string(argv[2]) + ": " + why;
      return "";
    case CommandLineForm::kUsage:
    case CommandLineForm::kSetSystemTime:
      return "";
    default:
      break;
  }
  // The forms that remain after the switch name a tuner in argv[1]. It is checked before the other
  // arguments, so an unknown tuner is the problem reported first.
  if (!(why = unknown_tuner(argv[1])).empty()) return why;
  if (form == CommandLineForm::kUrl) {
    // The parsed values are thrown away; only whether the URL can be parsed matters here, and the
    // LNB below is treated the same way.
    dvb_tune_params params = {};
    if (!dvb_parse_url(argv[2], &params)) return "'" + std::string(argv[2]) + "' is not a channel URL that chansweep reads";
  } else if (form == CommandLineForm::kParameterLines) {
    if (!(why = unreadable(argv[2])).empty()) return "cannot read " + std::string(argv[2]) + ": " + why;
  } else if (form == CommandLineForm::kSatellite) {
    lnb_params lnb;
    if (lnb_decode(argv[2], &lnb) < 0) {
      return "'" + std::string(argv[2]) + "' is not an LNB (CIRCULAR, UNIVERSAL, C-BAND, ... or low[,high,threshold] in kHz)";
    }
    // The argument is opened only if it is recognised as a file name; other kinds of argument are
    // left to the scan.
    if (chansweep::is_transponder_file_argument(argv[3]) && !(why = unreadable(argv[3])).empty()) {
      return "cannot read " + std::string(argv[3]) + ": " + why;
    }
  }
  return "";
}

// ---- the list

dvb_result_event *new_event(int64_t start, int64_t end, int event_id, const std::string &title,
                            const char *description, const std::string &language, int content) {
  // Zeroed memory leaves next at NULL, so an event that is appended ends its list without further
  // work.
  auto *event = static_cast<dvb_result_event *>(calloc(1, sizeof(dvb_result_event)));
  // Running out of memory ends the process here and in build_list, so callers need not handle a
  // half-built list.
  if (event == nullptr) abort();
  event->start = start;
  event->end = end;
  event->event_id = event_id;
  event->content = content;
  event->title = text_copy(title);
  event->description = description != nullptr ? copy_text(description) : nullptr;
  // Takes at most three characters, which leaves room for the terminating zero in the four-byte
  // field; an empty language gives an empty string.
  snprintf(event->language, sizeof event->language, "%.3s", language.c_str());
  return event;
}

void free_events(dvb_result_event *event) {
  while (event != nullptr) {
    // The successor has to be read before the event that holds it is freed.
    dvb_result_event *next = event->next;
    free(event->title);
    free(event->description);
    free(event);
    event = next;
  }
}

// The events of one EPG cache channel, as copies with their details.
struct CacheEvent {
  int64_t start;
  int64_t end;
  int event_id;
  std::string title;
  std::string description;
  bool has_description;
  EventDetails details;
};

// Appends copies of events to *head, counting them into *count.
void attach_events(const std::vector<CacheEvent> &events, dvb_result_event **head, int32_t *count) {
  // The tail points to the place where the next event goes, at first *head itself. The list must
  // therefore be empty on entry, as the first event overwrites *head.
  dvb_result_event **tail = head;
  for (const CacheEvent &e : events) {
    *tail = new_event(e.start, e.end, e.event_id, e.title, e.has_description ? e.description.c_str() : nullptr,
                      e.details.language, e.details.content);
    // The tail moves to the new event's next field, which keeps the order and avoids walking the
    // list for each append.
    tail = &(*tail)->next;
    (*count)++;
  }
}

// The channel URL of a service on tuning the NIT gives: as chansweep writes one. None for a
// satellite transponder, whose LNB a recording does not tell.
char *url_from_tuning(const Service &s, const dvb_tune_params &tuning) {
  if (tuning.delivery_system == DVB_SYS_DVBS || tuning.delivery_system == DVB_SYS_DVBS2) return nullptr;
  dvb_channel channel = {};
  // The casts only satisfy the non-const fields of dvb_channel. The channel borrows the tuning and
  // the texts, which must last until the URL has been built.
  channel.transponder = const_cast<dvb_tune_params *>(&tuning);
  channel.service_id = s.service_id;
  channel.service_name = const_cast<char *>(s.name.c_str());
  channel.provider_name = s.has_provider ? const_cast<char *>(s.provider.c_str()) : nullptr;
  str_buf buf{};
  build_channel_url(&channel, &buf);
  // The string leaves the buffer and belongs to the caller, so the buffer needs no separate
  // release.
  return chansweep::str_buf_take_cstr(&buf);
}

// Builds transponders first, then their services, then the DVB and finally the ATSC events, as
// each stage looks up records made by the one before. The returned list owns everything in it, and
// its texts are copies independent of the collector.
dvb_result_list *build_list(const Collector &c) {
  auto *list = static_cast<dvb_result_list *>(calloc(1, sizeof(dvb_result_list)));
  if (list == nullptr) abort();
  // Has the same order as c.transponders, so that a service's index finds both the collected and
  // the result record.
  std::vector<dvb_result_transponder *> transponders;
  dvb_result_transponder **transponder_tail = &list->transponders;
  for (const Transponder &t : c.transponders) {
    auto *r = static_cast<dvb_result_transponder *>(calloc(1, sizeof(dvb_result_transponder)));
    if (r == nullptr) abort();
    if (t.has_record) {
      r->tuning = t.record;
      r->tuning_known = 1;
    } else {
      // Without a tuning record the NIT entry for the same network and stream is tried. If there
      // is none or it can't be decoded, tuning_known stays 0.
      auto entry = c.nit.find({t.original_network_id, t.transport_stream_id});
      chansweep::Delivery delivery;
      if (entry != c.nit.end() &&
          chansweep::read_delivery(entry->second.data(), static_cast<int>(entry->second.size()), &delivery)) {
        r->tuning = delivery.params;
        r->tuning_known = 1;
        r->tuning_from_nit = 1;
        r->position_known = delivery.has_position ? 1 : 0;
        r->orbital_position = delivery.position_tenths_east;
      }
    }
    // Comes after the NIT case, so a position from the satellite list takes precedence over other
    // values.
    if (t.has_position) {
      r->position_known = 1;
      r->orbital_position = t.position;
    }
    // Set after the tuning was copied, because that copy would overwrite them. They are filled in
    // even when the tuning is unknown, since the services below read their identifiers from here.
    r->tuning.original_network_id = static_cast<uint16_t>(t.original_network_id);
    r->tuning.transport_stream_id = static_cast<uint16_t>(t.transport_stream_id);
    // The record describes a transponder shared by several services, so it carries no single
    // service's id.
    r->tuning.service_id = 0;
    *transponder_tail = r;
    transponder_tail = &r->next;
    transponders.push_back(r);
    list->transponder_count++;
  }

  // One tail per transponder lets services of different transponders arrive mixed while each list
  // keeps the order of its lines. The pointers stay valid because the records are separate heap
  // blocks that don't move.
  std::vector<dvb_result_service **> service_tails;
  for (dvb_result_transponder *t : transponders) service_tails.push_back(&t->services);
  // Holds a list per key because the same service may have been printed more than once, for
  // example when found on two transponders; each copy gets the events.
  std::map<std::tuple<int, int, int>, std::vector<dvb_result_service *>> by_key;
  for (const Service &s : c.services) {
    auto *r = static_cast<dvb_result_service *>(calloc(1, sizeof(dvb_result_service)));
    if (r == nullptr) abort();
    dvb_result_transponder *t = transponders[static_cast<size_t>(s.transponder)];
    r->transponder = t;
    r->name = text_copy(s.name);
    r->provider = s.has_provider ? text_copy(s.provider) : nullptr;
    r->line = text_copy(s.line);
    // A line printed with a tuning record is used as the URL unchanged. Otherwise the URL is made
    // from the NIT's tuning, and without that it stays NULL.
    if (c.transponders[static_cast<size_t>(s.transponder)].has_record) {
      r->url = text_copy(s.line);
    } else if (t->tuning_known) {
      r->url = url_from_tuning(s, t->tuning);
    }
    r->service_id = s.service_id;
    r->original_network_id = t->tuning.original_network_id;
    r->transport_stream_id = t->tuning.transport_stream_id;
    r->service_type = s.service_type;
    r->lcn = s.lcn;
    r->major_channel_number = s.major;
    r->minor_channel_number = s.minor;
    r->source_id = s.source_id;
    r->video_pid = s.video_pid;
    r->audio_pid = s.audio_pid;
    r->teletext_pid = s.teletext_pid;
    r->ca_system_id = s.ca_system_id;
    r->scrambled = s.scrambled ? 1 : 0;
    // A nonzero major channel number marks an ATSC service: 7.1 sets the flag, while a service
    // with major 0 is treated as DVB. One such service is enough to mark its transponder.
    r->atsc = s.major != 0 ? 1 : 0;
    if (r->atsc) t->atsc = 1;
    *service_tails[static_cast<size_t>(s.transponder)] = r;
    service_tails[static_cast<size_t>(s.transponder)] = &r->next;
    t->service_count++;
    list->service_count++;
    by_key[{r->original_network_id, r->transport_stream_id, r->service_id}].push_back(r);
  }

  // The DVB EPG: the cache's events, by the channel key "onid-tsid-sid".
  std::map<std::string, std::vector<CacheEvent>> cache;
  // The callback only copies, as it runs under the cache lock. The copies are grouped by key, so
  // the linked records can be built after the lock is released.
  chansweep::epg_cache_visit([&](const char *key, const epg_program_record &record) {
    CacheEvent e{record.start,
                 record.end,
                 record.event_id,
                 record.name,
                 record.description != nullptr ? record.description : "",
                 record.description != nullptr,
                 {}};
    // All four parts must match, so details reported for another version or start time of the
    // event are not used. Without a match the defaults stay.
    auto details = c.details.find({key, record.event_id, record.version, record.start});
    if (details != c.details.end()) e.details = details->second;
    cache[key].push_back(std::move(e));
  });
  dvb_result_epg_channel **unlisted_tail = &list->unlisted;
  for (const auto &[key, events] : cache) {
    int onid = 0, tsid = 0, sid = 0;
    // A key such as "1-1019-10301" is read as network 1, stream 1019 and service 10301. Keys
    // without three numbers and channels without events are skipped.
    if (sscanf(key.c_str(), "%d-%d-%d", &onid, &tsid, &sid) != 3 || events.empty()) continue;
    auto services = by_key.find({onid, tsid, sid});
    if (services != by_key.end()) {
      for (dvb_result_service *s : services->second) attach_events(events, &s->events, &s->event_count);
      // Counts the events once, however many services share them: 10 events on a service listed
      // twice give each copy 10 but add 10 to the total, not 20.
      list->event_count += static_cast<int32_t>(events.size());
      continue;
    }
    // Events of a service that no line described are kept under their identifiers instead of being
    // lost.
    auto *u = static_cast<dvb_result_epg_channel *>(calloc(1, sizeof(dvb_result_epg_channel)));
    if (u == nullptr) abort();
    u->original_network_id = onid;
    u->transport_stream_id = tsid;
    u->service_id = sid;
    attach_events(events, &u->events, &u->event_count);
    list->event_count += u->event_count;
    *unlisted_tail = u;
    unlisted_tail = &u->next;
  }

  // The ATSC EPG: events by the stream and the source of a virtual channel, sorted by start.
  std::map<std::pair<int, int>, std::vector<const AtscProgramme *>> atsc;
  // Regroups the events without their event id. The pointers lead into c.atsc, which must stay
  // unchanged until the copies below are made.
  for (const auto &[id, p] : c.atsc) atsc[{std::get<0>(id), std::get<1>(id)}].push_back(&p);
  // Remembers which stream and source pairs were added to the total, as several virtual channels
  // may share one source.
  std::map<std::pair<int, int>, bool> counted;
  for (dvb_result_transponder *t : transponders) {
    for (dvb_result_service *s = t->services; s != nullptr; s = s->next) {
      if (!s->atsc) continue;
      auto found = atsc.find({s->transport_stream_id, s->source_id});
      if (found == atsc.end()) continue;
      // Copies the vector of pointers, so sorting it leaves the grouped map as it is.
      std::vector<const AtscProgramme *> events = found->second;
      // The stable sort leaves events with the same start in order of their event id, the order in
      // which the map delivered them.
      std::stable_sort(events.begin(), events.end(),
                       [](const AtscProgramme *a, const AtscProgramme *b) { return a->start < b->start; });
      // The walk to the end places ATSC events after those already attached from the cache;
      // starting at the head would overwrite them.
      dvb_result_event **tail = &s->events;
      while (*tail != nullptr) tail = &(*tail)->next;
      for (const AtscProgramme *p : events) {
        *tail = new_event(p->start, p->end, p->event_id, p->title, p->has_description ? p->description.c_str() : nullptr,
                          p->language, -1);
        tail = &(*tail)->next;
        s->event_count++;
      }
      if (!counted[found->first]) {
        counted[found->first] = true;
        list->event_count += static_cast<int32_t>(events.size());
      }
    }
  }
  return list;
}

// Chooses the message for a failed run: the mode's own error if there is one, else a sentence for
// the form. The satellite case reads argv[3], so it relies on that form having been recognised
// with its full arguments.
std::string person_words_of_failure(CommandLineForm form, int argc, char **argv, const chansweep::CommandLineOutcome &o) {
  if (!o.mode_error.empty()) return "the scan failed: " + o.mode_error;
  switch (form) {
    case CommandLineForm::kTransportStream:
      return "the scan of " + std::string(argc >= 3 ? argv[2] : "the file") + " failed; the log has the details";
    case CommandLineForm::kSatellite:
      return "the satellite scan failed (no usable transponder in " + std::string(argv[3]) +
             "?); the log has the details";
    default:
      return "the scan failed; the log has the details";
  }
}

}  // namespace

extern "C" {

// Returns DONE with a list, or USAGE or FAILED with a message; the other output stays NULL. The
// caller owns whichever is set. Arguments come without a program name, which is added here.
int dvb_results_scan(int count, const char *const *args, int flags, dvb_result_progress_function progress, void *context,
                     dvb_result_list **list, char **error) noexcept {
  *list = nullptr;
  *error = nullptr;
  std::vector<std::string> storage = {"chansweep"};
  // A null argument becomes an empty string, so the code below can treat each one as text.
  for (int i = 0; i < count; i++) storage.emplace_back(args[i] != nullptr ? args[i] : "");
  // The pointers are taken once storage is complete, since a growing vector may move its strings
  // and leave earlier pointers dangling. Storage must outlive the run for the same reason.
  std::vector<char *> argv;
  for (std::string &arg : storage) argv.push_back(arg.data());
  // Ends the array with a null pointer, as for main; argc is taken from storage and doesn't count
  // it.
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  const CommandLineForm form = chansweep::command_line_form(argc, argv.data());
  if (form == CommandLineForm::kUsage) {
    *error = copy_text(count == 0 ? "no chansweep arguments: nothing to scan"
                                  : "chansweep's usage text is not a scan: give the arguments of a scan");
    return DVB_RESULTS_USAGE;
  }
  if (form == CommandLineForm::kSetSystemTime) {
    *error = copy_text("-setsystime sets the clock and finds no channels: nothing to export");
    return DVB_RESULTS_USAGE;
  }
  // Done before the hooks are installed, so a problem found here can return without anything to
  // undo.
  const std::string problem = precheck(form, argc, argv.data());
  if (!problem.empty()) {
    log_print("[dvb_results] %s", problem.c_str());
    *error = text_copy(problem);
    return DVB_RESULTS_FAILED;
  }

  Collector c;
  c.progress = progress;
  c.context = context;
  c.state.range_percent = -1;
  c.started_us = chansweep::clock::monotonic_us();
  // These forms deal with a single stream, so the total is known at the start; for the others
  // on_list sets it when a list is read.
  if (form == CommandLineForm::kTransportStream || form == CommandLineForm::kTuned || form == CommandLineForm::kUrl) {
    c.state.transponders_total = 1;
  }
  struct stat info;
  // Only a regular file has a size that can serve as a total; for a pipe or device bytes_total
  // stays 0.
  if (form == CommandLineForm::kTransportStream && stat(argv[2], &info) == 0 && S_ISREG(info.st_mode)) {
    c.state.bytes_total = static_cast<uint64_t>(info.st_size);
  }
  install(&c, (flags & DVB_RESULTS_LIVE_EPG) != 0);
  string_array *lines = string_array_create_empty();
  chansweep::CommandLineOutcome outcome;
  const int ok = chansweep::run_command_line_form(argc, argv.data(), chansweep::default_entry_functions(), lines, &outcome);
  // The hooks must be gone before the function returns on any path, because the collector is a
  // local variable.
  install(nullptr, false);
  // The printed lines aren't needed any more, as on_line has stored its own copies.
  string_array_free(lines);
  if (c.started > c.state.transponders_done) c.state.transponders_done = c.started;
  if (!ok) {
    // A problem with the arguments found during the run is reported as USAGE, so the caller can
    // tell a wrong command from a scan that failed.
    if (!outcome.argument_problem.empty()) {
      *error = text_copy(outcome.argument_problem);
      return DVB_RESULTS_USAGE;
    }
    *error = text_copy(person_words_of_failure(form, argc, argv.data(), outcome));
    return DVB_RESULTS_FAILED;
  }
  *list = build_list(c);
  return DVB_RESULTS_DONE;
}

// Frees the whole result tree. Each event list has a single owner, so shared events were copied
// and nothing is freed twice. A service's transponder pointer is a back reference and is left
// alone, and NULL is accepted.
void dvb_result_list_free(dvb_result_list *list) noexcept {
  if (list == nullptr) return;
  for (dvb_result_transponder *t = list->transponders; t != nullptr;) {
    for (dvb_result_service *s = t->services; s != nullptr;) {
      // Saved first, because the record that holds it is freed at the end of the loop body.
      dvb_result_service *next = s->next;
      free(s->name);
      free(s->provider);
      free(s->line);
      free(s->url);
      free_events(s->events);
      free(s);
      s = next;
    }
    dvb_result_transponder *next = t->next;
    free(t);
    t = next;
  }
  for (dvb_result_epg_channel *u = list->unlisted; u != nullptr;) {
    dvb_result_epg_channel *next = u->next;
    free_events(u->events);
    free(u);
    u = next;
  }
  free(list);
}

}  // extern "C"
