// PAT and PMT handlers of the SI parser, with the PMT dumps; ISO/IEC 13818-1 2.4.4.3 and 2.4.4.8.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "dvb/si/si.hpp"
#include "util/file_utils.hpp"
#include "util/log.h"

using namespace chansweep;

namespace {

// Fills channel records from the PAT and the PMTs. The PAT gives its programs a channel with the
// PMT PID and sets pmt_count; a PMT then adds the video, audio and teletext PIDs and the CA data
// to the channel of its program number and raises parsed_pmt_count, which the completion test
// compares with pmt_count. Flags in the parser and the channel make repeats of a finished table
// return early. For the program that equals the parser's service_id, the PIDs also go to
// dvb_si_parser_add_service_pid().
constexpr int kMaxPmtCount = 90;
constexpr int kNoCaPid = 0x1FFF;
constexpr int kRegistrationTag = 0x05;
constexpr int kTeletextTag = 0x56;

bool is_video_stream(int stream_type) {
  switch (stream_type) {
    case 0x01:
    case 0x02:
    case 0x10:
    case 0x1B:
    case 0xEA:
      return true;
    default:
      return false;
  }
}

// These types count as audio by themselves; those of may_be_audio_stream() also need a descriptor
// that says so.
bool is_audio_stream(int stream_type) {
  switch (stream_type) {
    case 0x03:
    case 0x04:
    case 0x0F:
    case 0x11:
    case 0x81:
      return true;
    default:
      return false;
  }
}

// PES private data and the user-private types that ATSC and DVB receivers take as audio when a
// descriptor names an audio coding.
bool may_be_audio_stream(int stream_type) { return stream_type == 0x06 || (stream_type >= 0x82 && stream_type <= 0x89); }

bool is_audio_descriptor_tag(int tag) { return tag == 0x6A || tag == 0x7A || tag == 0x7B || tag == 0x7C; }

// The tags of which the first one found in a stream's descriptors decides "audio by tag".
bool is_noted_tag(int tag) { return tag == 0x56 || tag == 0x59 || is_audio_descriptor_tag(tag); }

bool is_audio_format_identifier(const uint8_t *id) {
  static const char *const kAudioFormats[] = {"AC-3", "DTS1", "DTS2", "DTS3", "EAC3"};
  for (const char *format : kAudioFormats) {
    if (memcmp(id, format, 4) == 0) return true;
  }
  return false;
}

// What an elementary stream's descriptors tell about it.
struct StreamDescriptors {
  int noted_tag = -1;
  bool teletext = false;
  const uint8_t *format_identifier = nullptr;  // 4 bytes of the first registration descriptor
};

StreamDescriptors scan_stream_descriptors(SectionReader descriptors) {
  StreamDescriptors found;
  bool registration_seen = false;
  while (descriptors.remaining() >= 2) {
    // The length byte leaves out the 2-byte head. A descriptor that runs past the end stops the
    // scan, and what was found before it still counts.
    const int size = descriptors.peek(1) + 2;
    if (size > descriptors.remaining()) break;
    const uint8_t *d = descriptors.take(size, "PMT ES descriptor");
    // Teletext (0x56) and subtitling (0x59) tags take this place too, so tags 0x59, 0x6A in that
    // order leave 0x59 here and the stream is not taken as audio by tag.
    if (found.noted_tag < 0 && is_noted_tag(d[0])) found.noted_tag = d[0];
    if (d[0] == kTeletextTag) found.teletext = true;
    if (!registration_seen && d[0] == kRegistrationTag) {
      registration_seen = true;
      // Needs the 2-byte head plus 4 bytes of identifier. A shorter first registration descriptor
      // still shuts out later ones. The pointer leads into the section and lives no longer than
      // its buffer.
      if (size >= 6) found.format_identifier = d + 2;
    }
  }
  return found;
}

// Writes the section to "<dir>/pmt_<sid>.dat" unless something of that name exists. The file is
// created exclusively, never through a link, and in the folder itself, never through a link
// planted in its place, so no existing file is written and nothing lands elsewhere.
void dump_pmt(int service_id, const uint8_t *section, int len) {
  const std::string dir = root_path("/tmp/pmt");
  char name[256];
  const int n = snprintf(name, sizeof name, "%s/pmt_%d.dat", dir.c_str(), service_id);
  if (n < 0 || n >= static_cast<int>(sizeof name)) {
    log_print("dvb_si_parser_parse_pmt(): Unable to create PMT dump %s", name);
    return;
  }
  std::string why;
  const int fd = open_fixed_for_writing("/tmp/pmt/pmt_" + std::to_string(service_id) + ".dat", true, why);
  if (fd < 0) {
    // errno is read before anything is logged, as a log call could change it.
    if (errno == EEXIST) {
      log_print("dvb_si_parser_parse_pmt(): PMT for sid 0x%x already dumped", static_cast<unsigned>(service_id));
    } else {
      log_print("dvb_si_parser_parse_pmt(): Unable to create PMT dump %s", name);
    }
    return;
  }
  if (write(fd, section, static_cast<size_t>(len)) != static_cast<ssize_t>(len)) {
    log_print("dvb_si_parser_parse_pmt(): Unable to dump PMT to %s", name);
  }
  close(fd);
}

void add_service_ca_pid(dvb_si_parser *parser, int ca_pid) {
  if (ca_pid != kNoCaPid) dvb_si_parser_add_service_pid(parser, ca_pid);
}

}  // namespace

extern "C" {

int dvb_si_parser_parse_pat(dvb_si_parser *parser, const uint8_t *section, int len) noexcept {
  if (parser->pat_parsed) return kGoOn;
  log_print("dvb_si_parser_parse_pat() BEGIN");
  SectionReader r(section, len);
  if (r.remaining() < 8) {
    log_print("dvb_si_parser_parse_pat() END; invalid data for pat");
    return kStop;
  }
  r.take(8, "PAT");
  SectionReader programs = r.before_crc();
  const int crc_bytes = r.remaining() - programs.remaining();
  parser->pmt_count = 0;
  parser->parsed_pmt_count = 0;
  while (programs.remaining() >= 4) {
    const SectionReader at_entry = programs;
    const uint8_t *entry = programs.take(4, "PAT program");
    const int program_number = be16(entry);
    const int pid = be16(entry + 2) & 0x1FFF;
    log_print("parse_pat_table() found {0x%x, 0x%x}", static_cast<unsigned>(program_number),
              static_cast<unsigned>(pid));
    // Program 0 points to the network information, not to a PMT, and PIDs up to 16 are not
    // accepted for a PMT; 17 is the lowest that is.
    if (program_number == 0 || pid < 17) continue;
    // Runs before the limit below, so a chosen service that comes 91st still gets its PIDs: that
    // of the PAT, 0, and that of its PMT.
    if (program_number == parser->service_id) {
      dvb_si_parser_add_service_pid(parser, 0);
      dvb_si_parser_add_service_pid(parser, pid);
    }
    if (parser->pmt_count == kMaxPmtCount) {
      log_print("dvb_si_parser_parse_pat() END; too many PMTs");
      programs = at_entry;  // the entry not recorded counts among the bytes that remain
      break;
    }
    dvb_add_cache_entry_if_needed(parser, program_number)->pmt_pid = pid;
    parser->pmt_count++;
  }
  parser->pat_parsed = 1;
  log_print("parse_pat_table() END; %d bytes remain", programs.remaining() + crc_bytes);
  return kGoOn;
}

int dvb_si_parser_parse_pmt(dvb_si_parser *parser, const uint8_t *section, int len) noexcept {
  SectionReader r(section, len);
  if (r.remaining() < 12) {
    log_print("dvb_si_parser_parse_pmt() invalid data for pmt");
    return kStop;
  }
  const uint8_t *header = r.take(12, "PMT");
  const int program_number = be16(header + 3);
  dvb_channel *channel = dvb_add_cache_entry_if_needed(parser, program_number);
  // pmt_parsed is set only at the end, so a PMT given up halfway is read again when it next comes;
  // the PIDs it already stored stay.
  if (channel->pmt_parsed) return kGoOn;
  log_print("dvb_si_parser_parse_pmt() for sid 0x%x", static_cast<unsigned>(program_number));
  if (parser->dump_pmt) dump_pmt(program_number, section, len);

  const bool of_interest = program_number == parser->service_id;
  SectionReader body = r.before_crc();
  const int program_info_length = len12(header + 10);
  if (program_info_length > body.remaining()) {
    log_print("dvb_si_parser_parse_pmt() invalid data for pi");
    return kStop;
  }
  SectionReader program_info;
  body.sub(program_info_length, "PMT program info", program_info);
  int ca_pid = kNoCaPid;
  int ca_system_id = 0;
  if (parse_ca_descriptor(program_info.data(), program_info.remaining(), &ca_pid, &ca_system_id)) {
    channel->scrambled = 1;
    // The first CA system found is kept: that of the program comes before those of its streams.
    if (channel->ca_system_id == 0) channel->ca_system_id = ca_system_id;
    if (of_interest) add_service_ca_pid(parser, ca_pid);
  }

  while (body.remaining() >= 5) {
    const uint8_t *stream = body.take(5, "PMT stream");
    const int stream_type = stream[0];
    // The bytes 0x1B 0xE1 0x00 0xF0 0x06 are type 0x1B on PID 0x100 with 6 descriptor bytes to
    // follow; the masks drop the reserved bits.
    const int pid = be16(stream + 1) & 0x1FFF;
    const int es_info_length = len12(stream + 3);
    if (es_info_length > body.remaining()) {
      log_print("dvb_si_parser_parse_pmt() invalid data for pd");
      return kStop;
    }
    SectionReader descriptors;
    body.sub(es_info_length, "PMT stream descriptors", descriptors);
    int stream_ca_pid = kNoCaPid;
    int stream_ca_system_id = 0;
    const bool stream_ca =
        parse_ca_descriptor(descriptors.data(), descriptors.remaining(), &stream_ca_pid, &stream_ca_system_id) != 0;
    if (stream_ca) channel->scrambled = 1;
    if (stream_ca && channel->ca_system_id == 0) channel->ca_system_id = stream_ca_system_id;
    const StreamDescriptors found = scan_stream_descriptors(descriptors);
    // In the channel fields 0 means no PID, so such an entry cannot be stored; its CA data has
    // counted already.
    if (pid == 0) continue;

    // The first stream of each kind wins, so the order in the PMT decides.
    if (is_video_stream(stream_type) && channel->video_pid == 0) channel->video_pid = pid;
    if (is_audio_stream(stream_type) && channel->audio_pid == 0) channel->audio_pid = pid;
    if (found.teletext && channel->teletext_pid == 0) channel->teletext_pid = pid;
    if (may_be_audio_stream(stream_type)) {
      if (is_audio_descriptor_tag(found.noted_tag) && channel->audio_pid == 0) {
        log_print("descriptor %d\n", found.noted_tag);
        channel->audio_pid = pid;
      }
      const uint8_t *id = found.format_identifier;
      // A second way to audio, open even when a teletext or subtitling tag came first: type 0x06
      // with the identifier AC-3 is enough.
      if (id != nullptr && is_audio_format_identifier(id) && channel->audio_pid == 0) {
        log_print("registration_descriptor %02X%02X%02X%02X\n", id[0], id[1], id[2], id[3]);
        channel->audio_pid = pid;
      }
    }
    log_print("dvb_si_parser_parse_pmt() found {0x%x, 0x%x}", static_cast<unsigned>(pid),
              static_cast<unsigned>(stream_type));
    if (of_interest) {
      // All streams of the service with a PID other than 0 are added, not only the ones chosen
      // above.
      dvb_si_parser_add_service_pid(parser, pid);
      if (stream_ca) add_service_ca_pid(parser, stream_ca_pid);
    }
  }

  channel->pmt_parsed = 1;
  parser->parsed_pmt_count++;
  const auto low_pid = [](int pid) { return pid >= 1 && pid <= 31; };
  // PIDs 1 to 31 are read as a sign of ATSC; 0, meaning none, is not. With is_atsc set, the
  // completion test waits for the VCT instead of the SDT.
  if (low_pid(channel->audio_pid) || low_pid(channel->video_pid) || low_pid(channel->pmt_pid)) parser->is_atsc = 1;
  log_print("dvb_si_parser_parse_pmt() END; a=%x, v=%x, sid=0x%x", static_cast<unsigned>(channel->audio_pid),
            static_cast<unsigned>(channel->video_pid), static_cast<unsigned>(program_number));
  return kGoOn;
}

}  // extern "C"
